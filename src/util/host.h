#pragma once
// Console versions of the window operations that the shared project code
// (the loader, the index) calls. The toolkit has no window system: the
// window handle is always null here, message texts go to standard error and
// every layout or editor request is ignored.

#include <cstdint>
#include <string>

struct json_value;

// An opaque window, panel or splitter of the host; always null here.
typedef void *HostWindow;

// `text` with the window's markup taken out, for a terminal: the tags
// <b>, <i>, <u>, <s>, <big>, <small>, <tt>, <sub>, <sup> and <span ...>
// (opening and closing) are dropped and the entities &lt; &gt; &quot;
// &apos; &amp; become their characters. Null gives the empty text.
std::string PlainText(const char *text);

// Writes "<caption> - <text>\n" to standard error, without markup
// (PlainText); ignores the style. Returns 0.
int MessageBox(HostWindow window, const char *text, const char *caption, int style);

// Writes "<text>\n" to standard error, without markup; ignores the kind.
void DisplayMainWindowInfoBar(HostWindow window, const char *text, int kind);

// How many texts MessageBox and DisplayMainWindowInfoBar have shown.
int HostMessagesShown();

// Ignores every message and returns 0. (Pointers travel in the two
// parameters cast to intptr_t.)
intptr_t SendMessage(HostWindow window, uint32_t message, intptr_t first, intptr_t second);

// The splitter holding `panel` inside `container`: none here (null).
// Called by the development environment's panel layout, which shares this
// interface; nothing in the toolkit calls it.
HostWindow FindAssociatedSplit(HostWindow panel, HostWindow container);

// Does nothing. Called by the development environment's panel layout;
// nothing in the toolkit calls it.
void SetSplitterPercentPosition(HostWindow splitter, int percent);

// Loads the project file's "Tools" value: ignored here; returns 0.
int LoadTools(const json_value *tools, int32_t project_id);

// The host's number for a suggestion type text: always 0 here.
int TranslateSuggestType(const char *type);

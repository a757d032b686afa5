#pragma once
// The settings registry: each named section is one JSON text file,
// "<section>.3.json" when versioned, in /etc/vendrel (machine-wide; wins when
// it holds the section's file) or ~/.vendrel (the user's). The home directory
// is $HOME, else the password database's entry for the current user.
// Nothing is written here except the user directory itself, and nothing is
// reported: every failure gives null and callers keep their defaults.

// The section's file name: section, ".3" when `versioned` is non-zero,
// ".json". malloc'd; null for a null section.
char *GetBaseConfigFileName(int versioned, const char *section);

// "/etc/vendrel". malloc'd; null when memory runs out.
char *GetGlobalConfigDirectory();

// "<home>/.vendrel", created with mode 0700 when missing (failure ignored).
// malloc'd; null when no home directory can be found.
char *GetConfigDirectory();

// The user directory joined with the section's file name. malloc'd; null
// when either is unavailable.
char *GetConfigFile(int versioned, const char *section);

// The whole text of the section's file (machine-wide file first, else the
// user's), malloc'd and followed by zero bytes; null when there is no file
// or it is empty or unreadable.
char *GetRegistry(int versioned, const char *section);

// The settings file GetRegistry reads for `section`: the machine-wide one
// when it exists, else the user's (which may not exist). malloc'd; null when
// no home directory is known.
char *GetRegistryPath(int versioned, const char *section);

// GetRegistry of the versioned section "Compiler".
char *GetCompilerSettings();

// GetRegistry of the versioned section "Default Project Options"; an empty
// text is released and reported as null.
char *GetDefaultOptionsSettings();

#include "format/json.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "util/heap.h"

// Two state machines over the whole text in memory: the lexer turns bytes
// into tokens, the grammar turns tokens into tree nodes. Neither recurses:
// the open containers are found again through the nodes' parent links, so the
// nesting depth of a document costs no stack.

namespace {

enum Token {
  TOKEN_END,      // end of text (also inside an unfinished token)
  TOKEN_INVALID,  // a byte the lexer does not accept here
  TOKEN_TRUE,
  TOKEN_FALSE,
  TOKEN_NULL,
  TOKEN_OPEN_OBJECT,
  TOKEN_CLOSE_OBJECT,
  TOKEN_OPEN_ARRAY,
  TOKEN_CLOSE_ARRAY,
  TOKEN_COLON,
  TOKEN_COMMA,
  TOKEN_STRING,
  TOKEN_NUMBER,
  TOKEN_MEMORY,   // the token text could not be stored
};

// Growable token text. Grows geometrically so that long strings cost linear
// time; shrunk to fit when it becomes a node's text.
struct TokenText {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  ~TokenText() { HeapFree(0, 0, data); }

  bool Start() {
    length = 0;
    if (!data) {
      data = static_cast<char *>(HeapAlloc(0, 0, 8));
      if (!data) return false;
      capacity = 8;
    }
    data[0] = '\0';
    return true;
  }
  bool Append(char c) {
    if (length + 1 >= capacity) {
      size_t grown = capacity * 2;
      char *bigger = static_cast<char *>(HeapReAlloc(0, 0, data, grown));
      if (!bigger) return false;
      data = bigger;
      capacity = grown;
    }
    data[length++] = c;
    data[length] = '\0';
    return true;
  }
  // Hands the text over as an exactly sized heap string; null when memory
  // runs out.
  char *Take() {
    char *text = static_cast<char *>(HeapAlloc(0, 0, length + 1));
    if (text) memcpy(text, data, length + 1);
    return text;
  }
};

struct Lexer {
  const unsigned char *text;
  size_t position = 0;
  size_t token_start = 0;  // where the last token began
  size_t line = 1;
  TokenText token;
};

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Byte classes between tokens.
enum ByteClass : uint8_t { BYTE_INVALID, BYTE_BLANK, BYTE_NEWLINE, BYTE_TOKEN };

struct ByteTable {
  ByteClass classes[256];
  constexpr ByteTable() : classes() {
    for (int c = 0; c < 256; ++c) classes[c] = (c < 9 || c > 125) ? BYTE_INVALID : BYTE_TOKEN;
    classes['\t'] = BYTE_BLANK;
    classes[' '] = BYTE_BLANK;
    classes['\n'] = BYTE_NEWLINE;
    classes['\r'] = BYTE_NEWLINE;
    classes['\v'] = BYTE_INVALID;
    classes['\f'] = BYTE_INVALID;
  }
};
constexpr ByteTable kByteTable;

// The rest of a literal keyword after its first letter.
Token LexKeyword(Lexer *lexer, const char *rest, Token token) {
  for (const char *p = rest; *p; ++p) {
    unsigned char c = lexer->text[lexer->position];
    if (c == '\0') return TOKEN_END;
    if (c != static_cast<unsigned char>(*p)) return TOKEN_INVALID;
    ++lexer->position;
  }
  return token;
}

// A string after its opening quote; the text keeps escapes as written.
Token LexString(Lexer *lexer) {
  if (!lexer->token.Start()) return TOKEN_MEMORY;
  const unsigned char *text = lexer->text;
  for (;;) {
    unsigned char c = text[lexer->position];
    if (c == '\0') return TOKEN_END;
    ++lexer->position;
    if (c == '"') return TOKEN_STRING;
    if (c < 32) return TOKEN_INVALID;
    if (!lexer->token.Append(static_cast<char>(c))) return TOKEN_MEMORY;
    if (c != '\\') continue;
    unsigned char escape = text[lexer->position];
    if (escape == '\0') return TOKEN_END;
    if (!strchr("\"/\\bfnrtu", escape)) return TOKEN_INVALID;
    ++lexer->position;
    if (!lexer->token.Append(static_cast<char>(escape))) return TOKEN_MEMORY;
    if (escape != 'u') continue;
    for (int i = 0; i < 4; ++i) {
      unsigned char digit = text[lexer->position];
      if (digit == '\0') return TOKEN_END;
      if (!IsHexDigit(digit)) return TOKEN_INVALID;
      ++lexer->position;
      if (!lexer->token.Append(static_cast<char>(digit))) return TOKEN_MEMORY;
    }
  }
}

// Number states: where in the JSON number grammar the last byte left us.
enum NumberState { NUM_SIGN, NUM_ZERO, NUM_INTEGER, NUM_POINT, NUM_FRACTION, NUM_E, NUM_E_SIGN, NUM_EXPONENT };

// A number from its first byte ('-' or a digit); the text is kept as written.
// It ends at a blank or line end (consumed) or before ',', ']' or '}'.
Token LexNumber(Lexer *lexer) {
  if (!lexer->token.Start()) return TOKEN_MEMORY;
  NumberState state = NUM_SIGN;
  if (lexer->text[lexer->position] == '-') {
    ++lexer->position;
    if (!lexer->token.Append('-')) return TOKEN_MEMORY;
  }
  for (;;) {
    unsigned char c = lexer->text[lexer->position];
    bool complete = state == NUM_ZERO || state == NUM_INTEGER || state == NUM_FRACTION || state == NUM_EXPONENT;
    // A finished number may end the text; the end is then the next token.
    if (c == '\0') return complete ? TOKEN_NUMBER : TOKEN_END;
    if (complete && (c == ',' || c == ']' || c == '}')) return TOKEN_NUMBER;
    if (complete && kByteTable.classes[c] == BYTE_BLANK) {
      ++lexer->position;
      return TOKEN_NUMBER;
    }
    if (complete && kByteTable.classes[c] == BYTE_NEWLINE) {
      ++lexer->position;
      ++lexer->line;
      return TOKEN_NUMBER;
    }
    NumberState next = state;  // every case below sets it or returns
    switch (state) {
      case NUM_SIGN:
        if (c == '0') next = NUM_ZERO;
        else if (IsDigit(c)) next = NUM_INTEGER;
        else return TOKEN_INVALID;
        break;
      case NUM_ZERO:
        if (c == '.') next = NUM_POINT;
        else if (c == 'e' || c == 'E') next = NUM_E;
        else return TOKEN_INVALID;
        break;
      case NUM_INTEGER:
        if (IsDigit(c)) next = NUM_INTEGER;
        else if (c == '.') next = NUM_POINT;
        else if (c == 'e' || c == 'E') next = NUM_E;
        else return TOKEN_INVALID;
        break;
      case NUM_POINT:
      case NUM_FRACTION:
        if (IsDigit(c)) next = NUM_FRACTION;
        else if (state == NUM_FRACTION && (c == 'e' || c == 'E')) next = NUM_E;
        else return TOKEN_INVALID;
        break;
      case NUM_E:
        if (c == '+' || c == '-') next = NUM_E_SIGN;
        else if (IsDigit(c)) next = NUM_EXPONENT;
        else return TOKEN_INVALID;
        break;
      case NUM_E_SIGN:
      case NUM_EXPONENT:
        if (IsDigit(c)) next = NUM_EXPONENT;
        else return TOKEN_INVALID;
        break;
    }
    ++lexer->position;
    if (!lexer->token.Append(static_cast<char>(c))) return TOKEN_MEMORY;
    state = next;
  }
}

Token NextToken(Lexer *lexer) {
  for (;;) {
    unsigned char c = lexer->text[lexer->position];
    lexer->token_start = lexer->position;
    if (c == '\0') return TOKEN_END;
    switch (kByteTable.classes[c]) {
      case BYTE_INVALID:
        return TOKEN_INVALID;
      case BYTE_BLANK:
        ++lexer->position;
        continue;
      case BYTE_NEWLINE:
        ++lexer->position;
        ++lexer->line;
        continue;
      case BYTE_TOKEN:
        break;
    }
    lexer->token_start = lexer->position;
    if (c == '-' || IsDigit(c)) return LexNumber(lexer);
    ++lexer->position;
    switch (c) {
      case '{': return TOKEN_OPEN_OBJECT;
      case '}': return TOKEN_CLOSE_OBJECT;
      case '[': return TOKEN_OPEN_ARRAY;
      case ']': return TOKEN_CLOSE_ARRAY;
      case ':': return TOKEN_COLON;
      case ',': return TOKEN_COMMA;
      case '"': return LexString(lexer);
      case 't': return LexKeyword(lexer, "rue", TOKEN_TRUE);
      case 'f': return LexKeyword(lexer, "alse", TOKEN_FALSE);
      case 'n': return LexKeyword(lexer, "ull", TOKEN_NULL);
      default: return TOKEN_INVALID;
    }
  }
}

// Grammar states. The number appears in the diagnostic line.
enum GrammarState : unsigned {
  G_START,               // before the root '{'
  G_OBJECT_OPEN,         // after '{': a label or '}'
  G_AFTER_LABEL,         // ':'
  G_MEMBER_VALUE,        // after ':': a value
  G_OBJECT_AFTER_VALUE,  // ',' or '}'
  G_OBJECT_AFTER_COMMA,  // a label
  G_ARRAY_OPEN,          // after '[': a value or ']'
  G_ARRAY_AFTER_VALUE,   // ',' or ']'
  G_ARRAY_AFTER_COMMA,   // a value or ']'
  G_DONE,                // the root closed: only the end of text may follow
  G_STATE_COUNT,
};

// The container kind the cursor must be for each state (-1: none checked).
constexpr int kCursorKind[G_STATE_COUNT] = {
    -1, JSON_OBJECT, JSON_STRING, JSON_STRING, JSON_OBJECT, JSON_OBJECT,
    JSON_ARRAY, JSON_ARRAY, JSON_ARRAY, -1,
};

json_value *NewNode(json_type type, char *text) {
  json_value *node = static_cast<json_value *>(HeapAlloc(0, HEAP_ZERO_MEMORY, sizeof(json_value)));
  if (node) {
    node->type = type;
    node->text = text;
  }
  return node;
}

bool IsValueToken(Token token) {
  switch (token) {
    case TOKEN_TRUE: case TOKEN_FALSE: case TOKEN_NULL: case TOKEN_STRING: case TOKEN_NUMBER:
    case TOKEN_OPEN_OBJECT: case TOKEN_OPEN_ARRAY:
      return true;
    default:
      return false;
  }
}

struct Parser {
  Lexer lexer;
  unsigned state = G_START;
  json_value *root = nullptr;
  json_value *cursor = nullptr;
  bool quiet = false;  // no diagnostic line
};

// The state that follows a finished value whose container is `container`.
// Moves the cursor from a label back to its object.
void AfterValue(Parser *parser, json_value *container) {
  if (!container) {
    parser->cursor = nullptr;
    parser->state = G_DONE;
  } else if (container->type == JSON_ARRAY) {
    parser->cursor = container;
    parser->state = G_ARRAY_AFTER_VALUE;
  } else {
    parser->cursor = container->parent;  // from the label to its object
    parser->state = G_OBJECT_AFTER_VALUE;
  }
}

// Makes the node for a value token and attaches it to the cursor.
int AddValue(Parser *parser, Token token) {
  json_type type;
  char *text = nullptr;
  switch (token) {
    case TOKEN_TRUE: type = JSON_TRUE; break;
    case TOKEN_FALSE: type = JSON_FALSE; break;
    case TOKEN_NULL: type = JSON_NULL; break;
    case TOKEN_OPEN_OBJECT: type = JSON_OBJECT; break;
    case TOKEN_OPEN_ARRAY: type = JSON_ARRAY; break;
    case TOKEN_STRING: type = JSON_STRING; break;
    default: type = JSON_NUMBER; break;
  }
  if (token == TOKEN_STRING || token == TOKEN_NUMBER) {
    text = parser->lexer.token.Take();
    if (!text) return JSON_PARSE_OUT_OF_MEMORY;
  }
  json_value *node = NewNode(type, text);
  if (!node) {
    HeapFree(0, 0, text);
    return JSON_PARSE_OUT_OF_MEMORY;
  }
  json_value *container = parser->cursor;
  if (json_insert_child(container, node) != JSON_PARSE_SUCCESS) {
    json_free_value(&node);
    return JSON_PARSE_UNKNOWN;
  }
  if (type == JSON_OBJECT) {
    parser->cursor = node;
    parser->state = G_OBJECT_OPEN;
  } else if (type == JSON_ARRAY) {
    parser->cursor = node;
    parser->state = G_ARRAY_OPEN;
  } else {
    AfterValue(parser, container);
  }
  return JSON_PARSE_SUCCESS;
}

int AddLabel(Parser *parser) {
  char *text = parser->lexer.token.Take();
  if (!text) return JSON_PARSE_OUT_OF_MEMORY;
  json_value *label = NewNode(JSON_STRING, text);
  if (!label) {
    HeapFree(0, 0, text);
    return JSON_PARSE_OUT_OF_MEMORY;
  }
  if (json_insert_child(parser->cursor, label) != JSON_PARSE_SUCCESS) {
    json_free_value(&label);
    return JSON_PARSE_UNKNOWN;
  }
  parser->cursor = label;
  parser->state = G_AFTER_LABEL;
  return JSON_PARSE_SUCCESS;
}

// Closes the container at the cursor.
void CloseContainer(Parser *parser) {
  json_value *closed = parser->cursor;
  AfterValue(parser, closed->parent);
}

// One grammar step. Returns JSON_PARSE_SUCCESS to go on, or a result code.
// The punctuation each state accepts: ':' and ',' move to the next state, a
// closing bracket (next G_STATE_COUNT) closes the container. An array may
// close after a comma.
struct Move {
  unsigned state;
  Token token;
  unsigned next;
};
const Move kMoves[] = {
    {G_AFTER_LABEL, TOKEN_COLON, G_MEMBER_VALUE},
    {G_OBJECT_AFTER_VALUE, TOKEN_COMMA, G_OBJECT_AFTER_COMMA},
    {G_ARRAY_AFTER_VALUE, TOKEN_COMMA, G_ARRAY_AFTER_COMMA},
    {G_OBJECT_OPEN, TOKEN_CLOSE_OBJECT, G_STATE_COUNT},
    {G_OBJECT_AFTER_VALUE, TOKEN_CLOSE_OBJECT, G_STATE_COUNT},
    {G_ARRAY_OPEN, TOKEN_CLOSE_ARRAY, G_STATE_COUNT},
    {G_ARRAY_AFTER_COMMA, TOKEN_CLOSE_ARRAY, G_STATE_COUNT},
    {G_ARRAY_AFTER_VALUE, TOKEN_CLOSE_ARRAY, G_STATE_COUNT},
};

int Step(Parser *parser, Token token) {
  unsigned state = parser->state;
  if (state >= G_STATE_COUNT) return JSON_PARSE_UNKNOWN;
  if (token == TOKEN_MEMORY) return JSON_PARSE_OUT_OF_MEMORY;
  if (state == G_DONE) return token == TOKEN_END ? JSON_PARSE_WAITING_FOR_EOF : JSON_PARSE_MALFORMED;
  if (token == TOKEN_END) return JSON_PARSE_INCOMPLETE;
  if (state == G_START) {
    if (token != TOKEN_OPEN_OBJECT) return JSON_PARSE_MALFORMED;
    parser->root = NewNode(JSON_OBJECT, nullptr);
    if (!parser->root) return JSON_PARSE_OUT_OF_MEMORY;
    parser->cursor = parser->root;
    parser->state = G_OBJECT_OPEN;
    return JSON_PARSE_SUCCESS;
  }
  if (kCursorKind[state] >= 0 && (!parser->cursor || parser->cursor->type != kCursorKind[state]))
    return JSON_PARSE_BAD_TREE;

  bool value_expected = state == G_MEMBER_VALUE || state == G_ARRAY_OPEN || state == G_ARRAY_AFTER_COMMA;
  if (token == TOKEN_INVALID && (value_expected || state == G_OBJECT_AFTER_COMMA))
    return JSON_PARSE_ILLEGAL_CHARACTER;
  if (value_expected && IsValueToken(token)) return AddValue(parser, token);
  if (token == TOKEN_STRING && (state == G_OBJECT_OPEN || state == G_OBJECT_AFTER_COMMA))
    return AddLabel(parser);
  for (const Move &move : kMoves) {
    if (move.state != state || move.token != token) continue;
    if (move.next == G_STATE_COUNT)
      CloseContainer(parser);
    else
      parser->state = move.next;
    return JSON_PARSE_SUCCESS;
  }
  if (!parser->quiet) fprintf(stderr, "JSON: state %u: defaulted at line %zu\n", state, parser->lexer.line);
  return JSON_PARSE_MALFORMED;
}

void AppendUtf8(char **out, uint32_t code_point) {
  unsigned char *p = reinterpret_cast<unsigned char *>(*out);
  if (code_point < 0x80) {
    *p++ = static_cast<unsigned char>(code_point);
  } else if (code_point < 0x800) {
    *p++ = static_cast<unsigned char>(0xC0 | (code_point >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *p++ = static_cast<unsigned char>(0xE0 | (code_point >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else {
    *p++ = static_cast<unsigned char>(0xF0 | (code_point >> 18));
    *p++ = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  }
  *out = reinterpret_cast<char *>(p);
}

// Reads "\uXXXX" at `p`; false when `p` does not hold one.
bool ReadUnicodeEscape(const char *p, uint32_t *value) {
  if (p[0] != '\\' || p[1] != 'u') return false;
  uint32_t result = 0;
  for (int i = 2; i < 6; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (!IsHexDigit(c)) return false;
    result = result * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *value = result;
  return true;
}

// The byte a one-character escape stands for; 0 when `escape` is not one.
char SimpleEscape(char escape) {
  switch (escape) {
    case '"': return '"';
    case '/': return '/';
    case '\\': return '\\';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

int json_insert_child(json_value *parent, json_value *child) {
  if (!parent || !child || child->parent) return JSON_PARSE_BAD_TREE;
  switch (parent->type) {
    case JSON_OBJECT:
      if (child->type != JSON_STRING) return JSON_PARSE_BAD_TREE;
      break;
    case JSON_ARRAY:
      break;
    case JSON_STRING:
      // A label (a string inside an object) holds exactly one value.
      if (!parent->parent || parent->parent->type != JSON_OBJECT || parent->child) return JSON_PARSE_BAD_TREE;
      break;
    default:
      return JSON_PARSE_BAD_TREE;
  }
  child->parent = parent;
  child->next = nullptr;
  child->previous = parent->last_child;
  if (parent->last_child)
    parent->last_child->next = child;
  else
    parent->child = child;
  parent->last_child = child;
  return JSON_PARSE_SUCCESS;
}

int json_parse_document(json_value **root_out, const char *text) {
  return json_parse_document_at(root_out, text, nullptr);
}

namespace {

// What the grammar needs in `state`.
const char *Expected(unsigned state) {
  switch (state) {
    case G_START: return "'{' at the start of the document";
    case G_OBJECT_OPEN: return "a member name in double quotes, or '}'";
    case G_AFTER_LABEL: return "':' after a member name";
    case G_MEMBER_VALUE: return "a value after ':'";
    case G_OBJECT_AFTER_VALUE: return "',' or '}' after a member";
    case G_OBJECT_AFTER_COMMA: return "a member name in double quotes after ','";
    case G_ARRAY_OPEN: return "a value or ']'";
    case G_ARRAY_AFTER_VALUE: return "',' or ']' after a value";
    case G_ARRAY_AFTER_COMMA: return "a value after ','";
    case G_DONE: return "nothing after the closing '}'";
    default: return "a well-formed document";
  }
}

int ParseDocument(json_value **root_out, const char *text, size_t *stopped_at, bool quiet,
                  const char **expected) {
  assert(root_out && !*root_out && text);
  Parser parser;
  parser.quiet = quiet;
  parser.lexer.text = reinterpret_cast<const unsigned char *>(text);
  int result;
  do {
    result = Step(&parser, NextToken(&parser.lexer));
  } while (result == JSON_PARSE_SUCCESS);
  if (result == JSON_PARSE_WAITING_FOR_EOF) {
    *root_out = parser.root;
    return JSON_PARSE_SUCCESS;
  }
  json_free_value(&parser.root);
  if (stopped_at) *stopped_at = parser.lexer.token_start;
  if (expected) *expected = Expected(parser.state);
  return result;
}

}  // namespace

int json_parse_document_at(json_value **root_out, const char *text, size_t *stopped_at) {
  return ParseDocument(root_out, text, stopped_at, false, nullptr);
}

int json_parse_document_quietly(json_value **root_out, const char *text, size_t *stopped_at,
                                const char **expected) {
  return ParseDocument(root_out, text, stopped_at, true, expected);
}

json_value *json_find_first_label(const json_value *object, const char *label) {
  assert(object && object->type == JSON_OBJECT && label);
  for (json_value *member = object->child; member; member = member->next)
    if (member->text && strcmp(member->text, label) == 0) return member;
  return nullptr;
}

char *json_unescape(const char *text) {
  if (!text) return nullptr;
  char *result = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, strlen(text) + 1));
  if (!result) return nullptr;
  char *out = result;
  const char *p = text;
  while (*p) {
    if (*p != '\\') {
      *out++ = *p++;
      continue;
    }
    char decoded = SimpleEscape(p[1]);
    if (decoded) {
      *out++ = decoded;
      p += 2;
      continue;
    }
    uint32_t value;
    if (!ReadUnicodeEscape(p, &value)) {
      assert(!"json_unescape: escape the lexer does not accept");
      *out++ = *p++;
      continue;
    }
    p += 6;
    if (value >= 0xD800 && value < 0xDC00) {
      uint32_t low;
      if (ReadUnicodeEscape(p, &low) && low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(&out, 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00));
        p += 6;
      } else {
        // An unpaired high surrogate becomes U+FFFD; what follows is decoded
        // on its own.
        AppendUtf8(&out, 0xFFFD);
      }
      continue;
    }
    AppendUtf8(&out, value);
  }
  return result;
}

void json_free_value(json_value **node) {
  if (!node || !*node) return;
  json_value *root = *node;
  *node = nullptr;
  if (json_value *parent = root->parent) {
    if (parent->child == root) parent->child = root->next;
    if (parent->last_child == root) parent->last_child = root->previous;
  }
  if (root->previous) root->previous->next = root->next;
  if (root->next) root->next->previous = root->previous;
  root->parent = root->next = root->previous = nullptr;

  // Post-order walk without a stack: descend to a leaf, free it, continue
  // with its next sibling or, when it was the last, with its parent.
  json_value *current = root;
  for (;;) {
    while (current->child) current = current->child;
    json_value *parent = current->parent;
    json_value *next = current->next;
    bool was_root = current == root;
    HeapFree(0, 0, current->text);
    HeapFree(0, 0, current);
    if (was_root) break;
    parent->child = next;
    if (!next) parent->last_child = nullptr;
    current = next ? next : parent;
  }
}

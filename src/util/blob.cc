/*
 * Writes and reads back the blob encoding: the Put functions append eight-byte numbers and
 * length-prefixed texts to a string. BlobReader walks the same bytes in the same order, advancing
 * `at` and clearing `ok` at the first read that would pass the end. Once `ok` is clear, every
 * later read fails.
 */
#include "util/blob.h"

#include <cstring>

void BlobPutNumber(std::string *out, uint64_t value) {
  char bytes[sizeof value];
  memcpy(bytes, &value, sizeof bytes);
  out->append(bytes, sizeof bytes);
}

void BlobPutText(std::string *out, const char *text, size_t length) {
  BlobPutNumber(out, length);
  if (length > 0) out->append(text, length);
}

void BlobPutNullableText(std::string *out, const char *text) {
  const uint64_t length = text ? strlen(text) : 0;
  BlobPutNumber(out, text ? length + 1 : 0);
  if (text) out->append(text, length);
}

uint64_t BlobReader::Number() {
  uint64_t value = 0;
  // Tested as size - at so the check cannot overflow; at never passes size because every advance
  // is checked first.
  if (!ok || size - at < sizeof value) {
    ok = false;
    return 0;
  }
  memcpy(&value, data + at, sizeof value);
  at += sizeof value;
  return value;
}

bool BlobReader::Text(const char **text, size_t *length) {
  const uint64_t count = Number();
  if (!ok || size - at < count) return ok = false;
  *text = data + at;
  *length = static_cast<size_t>(count);
  at += static_cast<size_t>(count);
  return true;
}

bool BlobReader::Text(std::string *text) {
  const char *start = nullptr;
  size_t length = 0;
  if (!Text(&start, &length)) return false;
  text->assign(start, length);
  return true;
}

bool BlobReader::NullableText(std::string *text, bool *is_null) {
  const uint64_t count = Number();
  if (!ok) return false;
  *is_null = count == 0;
  if (count == 0) return true;
  // Nullable lengths carry one extra: count 4 means three bytes of text, count 1 an empty text
  // that is not null.
  if (size - at < count - 1) return ok = false;
  text->assign(data + at, static_cast<size_t>(count - 1));
  at += static_cast<size_t>(count - 1);
  return true;
}

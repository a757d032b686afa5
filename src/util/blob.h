#pragma once
// The one encoding of the blobs the toolkit keeps (the input log, the rows
// of the scan record, a regeneration's outputs): numbers as eight bytes in
// the machine's order, texts as their length (a number) and their bytes,
// and texts that may be null as their length plus one (0: null) and their
// bytes. A blob is read back on the machine that wrote it.

#include <cstddef>
#include <cstdint>
#include <string>

void BlobPutNumber(std::string *out, uint64_t value);
void BlobPutText(std::string *out, const char *text, size_t length);
inline void BlobPutText(std::string *out, const std::string &text) { BlobPutText(out, text.data(), text.size()); }
// A null `text` reads back as null.
void BlobPutNullableText(std::string *out, const char *text);

// Reads a blob in the order it was written. Any read past the end, or a
// length longer than what is left, clears `ok`; later reads give nothing.
struct BlobReader {
  const char *data;
  size_t size;
  size_t at = 0;
  bool ok = true;

  uint64_t Number();
  // The next text, pointing into the blob (*length bytes); false when the
  // blob is damaged.
  bool Text(const char **text, size_t *length);
  bool Text(std::string *text);
  bool NullableText(std::string *text, bool *is_null);
  bool Done() const { return ok && at == size; }
};

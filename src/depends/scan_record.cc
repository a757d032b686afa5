#include "depends/scan_record.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/blob.h"
#include "util/digest.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// "VRSC" in the database header, and the layout of the rows below. A record
// with another application id or version is foreign and set aside.
constexpr int kApplicationId = 0x56525343;
constexpr int kSchemaVersion = 3;

// How long a run waits for another run's transaction on the record.
constexpr int kBusyTimeoutMs = 5000;

// Time stamps this close to the opening of the record, or later, are not
// trusted: two seconds cover the coarsest file systems in use (FAT) and the
// kernel's coarse clock that stamps files.
constexpr int64_t kRacyMarginNs = 2000000000LL;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS scans("
    "source TEXT NOT NULL, command BLOB NOT NULL, evidence BLOB NOT NULL, "
    "relations BLOB NOT NULL, checksum INTEGER NOT NULL, PRIMARY KEY(source, command)) "
    "WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS regenerations("
    "key BLOB PRIMARY KEY NOT NULL, inputs BLOB NOT NULL, outputs BLOB NOT NULL, "
    "checksum INTEGER NOT NULL)";

// One recorded scan as loaded: the rows' blobs, decoded when asked for.
struct Entry {
  std::string source;
  std::string command;
  std::string evidence;
  std::string relations;
  int64_t checksum = 0;
  std::atomic<bool> used{false};  // asked for and still valid this run
};

// A scan kept for writing.
struct Kept {
  std::string source;
  std::string command;
  std::string evidence;
  std::string relations;
};

// A regeneration: the key of the run, its input log and what it wrote.
struct Regeneration {
  std::string key;
  std::string inputs;
  std::string outputs;
};

struct Record {
  sqlite3 *db = nullptr;  // null: nothing is written
  bool read_only = false;  // db is open for reading only until something is kept
  std::string path;
  std::string scanner;        // ScannerIdentity of this process
  bool scanner_changed = false;  // the rows were made by another scanner: all go
  int64_t racy_limit_ns = 0;
  // Read-only while workers run; `used` is the only thing they change.
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries;
  std::mutex mutex;  // guards `kept` and `identities`; taken with no other lock held
  std::vector<Kept> kept;
  std::map<std::string, std::string> identities;
  std::vector<Regeneration> regenerations;  // as loaded
  std::unique_ptr<Regeneration> kept_regeneration;
};

Record *record = nullptr;

std::string Key(const char *source, const char *command, size_t length) {
  std::string key(source);
  key.push_back('\0');
  key.append(command ? command : "", command ? length : 0);
  return key;
}

// A digest of the four parts of a row, each with its length: damage inside
// a row that the database itself cannot notice makes the row unusable.
int64_t Checksum(const std::string &source, const std::string &command,
                 const std::string &evidence, const std::string &relations) {
  const char *parts[] = {source.data(), command.data(), evidence.data(), relations.data()};
  const size_t lengths[] = {source.size(), command.size(), evidence.size(), relations.size()};
  return static_cast<int64_t>(DigestParts(parts, lengths, 4));
}

// --- The blobs (util/blob.h): texts may be null. ---

// The stat fields that make up the evidence of one path.
struct Stamp {
  uint64_t device, inode, size, type;
  int64_t modified_ns, changed_ns;
};

// The stamp of `path`; all zero for a path that does not exist (a directory
// an include search would look in may be missing until it is made). False
// when it cannot be stat'ed otherwise.
bool TakeStamp(const char *path, Stamp *stamp) {
  struct stat info;
  if (HostStatus(path, &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    *stamp = Stamp{0, 0, 0, 0, 0, 0};
    return true;
  }
  stamp->device = static_cast<uint64_t>(info.st_dev);
  stamp->inode = static_cast<uint64_t>(info.st_ino);
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->type = static_cast<uint64_t>(info.st_mode & S_IFMT);
  stamp->modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  stamp->changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
  return true;
}

// The statements as the relations blob of a row holds them.
void PutStatements(std::string *out, const StatementInfo *statements, int count) {
  BlobPutNumber(out, static_cast<uint64_t>(count < 0 ? 0 : count));
  for (int i = 0; i < count; i++) {
    BlobPutNumber(out, static_cast<uint64_t>(statements[i].kind));
    BlobPutNullableText(out, statements[i].name);
    BlobPutNullableText(out, statements[i].parent);
  }
}

void PutStamp(std::string *out, const Stamp &stamp) {
  BlobPutNumber(out, stamp.device);
  BlobPutNumber(out, stamp.inode);
  BlobPutNumber(out, stamp.size);
  BlobPutNumber(out, stamp.type);
  BlobPutNumber(out, static_cast<uint64_t>(stamp.modified_ns));
  BlobPutNumber(out, static_cast<uint64_t>(stamp.changed_ns));
}

bool SameStamp(BlobReader *reader, const Stamp &now) {
  Stamp then;
  then.device = reader->Number();
  then.inode = reader->Number();
  then.size = reader->Number();
  then.type = reader->Number();
  then.modified_ns = static_cast<int64_t>(reader->Number());
  then.changed_ns = static_cast<int64_t>(reader->Number());
  return reader->ok && then.device == now.device && then.inode == now.inode &&
         then.size == now.size && then.type == now.type &&
         then.modified_ns == now.modified_ns && then.changed_ns == now.changed_ns;
}

// Whether every path of an evidence blob still has its recorded stamp.
bool EvidenceHolds(const std::string &blob) {
  BlobReader reader{blob.data(), blob.size()};
  std::string path;
  bool is_null = false;
  int paths = 0;
  while (!reader.Done()) {
    if (!reader.NullableText(&path, &is_null) || is_null) return false;
    Stamp now;
    if (!TakeStamp(path.c_str(), &now) || !SameStamp(&reader, now)) return false;
    paths++;
  }
  return paths > 0;
}

struct StatementsDeleter {
  int count;
  void operator()(StatementInfo *infos) const {
    for (int i = 0; i < count; i++) ClearStatementInfo(&infos[i]);
    free(infos);
  }
};

// The statements of a relations blob (see FindRecordedScan); false for a bad
// blob or when memory runs out.
bool DecodeStatements(const std::string &blob, StatementInfo **statements, int *count) {
  BlobReader reader{blob.data(), blob.size()};
  uint64_t total = reader.Number();
  if (!reader.ok || total > blob.size()) return false;
  StatementInfo *infos = nullptr;
  if (total > 0) {
    infos = static_cast<StatementInfo *>(calloc(total, sizeof(StatementInfo)));
    if (!infos) return false;
  }
  std::unique_ptr<StatementInfo, StatementsDeleter> owned(infos, {static_cast<int>(total)});
  std::string text;
  bool is_null = false;
  for (uint64_t i = 0; i < total; i++) {
    infos[i].kind = static_cast<int>(reader.Number());
    if (!reader.NullableText(&text, &is_null)) return false;
    if (!is_null && !(infos[i].name = strdup(text.c_str()))) return false;
    if (!reader.NullableText(&text, &is_null)) return false;
    if (!is_null && !(infos[i].parent = strdup(text.c_str()))) return false;
  }
  if (!reader.Done()) return false;
  *statements = owned.release();
  *count = static_cast<int>(total);
  return true;
}

// --- The database. ---

struct StatementFinalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
typedef std::unique_ptr<sqlite3_stmt, StatementFinalizer> Statement;

Statement Prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return Statement();
  }
  return Statement(statement);
}

// The integer a pragma answers, or the error code (negated) that stopped it.
int PragmaValue(sqlite3 *db, const char *sql, int *value) {
  Statement statement = Prepare(db, sql);
  if (!statement) return sqlite3_errcode(db);
  int step = sqlite3_step(statement.get());
  if (step != SQLITE_ROW) return step == SQLITE_DONE ? SQLITE_CORRUPT : step;
  *value = sqlite3_column_int(statement.get(), 0);
  return SQLITE_OK;
}

std::string Blob(sqlite3_stmt *statement, int column) {
  const void *data = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  return data && size > 0 ? std::string(static_cast<const char *>(data), static_cast<size_t>(size))
                          : std::string();
}

// The identity of the running program, whose scanner made the scans it
// records: its resolved path, size and modification time. A record made by
// another build of the toolkit is not trusted, since its scanner may have
// read the same text differently.
std::string ScannerIdentity() {
  std::string identity;
  MallocText program(GetExecutablePath());
  if (!program) return identity;
  identity.assign(program.get());
  identity.push_back('\0');
  Stamp stamp;
  if (TakeStamp(program.get(), &stamp)) {
    stamp.changed_ns = 0;  // a new link to the program is the same program
    PutStamp(&identity, stamp);
  }
  return identity;
}

// Loads the rows of an open record. Returns SQLITE_OK, SQLITE_NOTFOUND for a
// database that is not a record, or the error that stopped the reading.
int Load(Record *loaded) {
  sqlite3 *db = loaded->db;
  // One read transaction: another run's write cannot land half-way.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite3_errcode(db);
  int application = 0, version = 0, tables = 0;
  int result = PragmaValue(db, "PRAGMA application_id", &application);
  if (result == SQLITE_OK) result = PragmaValue(db, "PRAGMA user_version", &version);
  if (result == SQLITE_OK)
    result = PragmaValue(db, "SELECT count(*) FROM sqlite_master", &tables);
  if (result == SQLITE_OK && application == 0 && version == 0 && tables == 0) {
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return SQLITE_OK;  // a new, empty file
  }
  if (result == SQLITE_OK && (application != kApplicationId || version != kSchemaVersion))
    result = SQLITE_NOTFOUND;
  if (result == SQLITE_OK) {
    Statement scanner = Prepare(db, "SELECT value FROM meta WHERE key = 'scanner'");
    if (!scanner) {
      result = sqlite3_errcode(db) == SQLITE_ERROR ? SQLITE_NOTFOUND : sqlite3_errcode(db);
    } else {
      int step = sqlite3_step(scanner.get());
      if (step == SQLITE_ROW)
        loaded->scanner_changed = Blob(scanner.get(), 0) != loaded->scanner;
      else if (step == SQLITE_DONE)
        loaded->scanner_changed = true;
      else
        result = step;
    }
    if (result == SQLITE_OK && loaded->scanner_changed) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      return SQLITE_OK;  // made by another build: every row goes
    }
  }
  int rows_count = 0;
  if (result == SQLITE_OK && PragmaValue(db, "SELECT count(*) FROM scans", &rows_count) == SQLITE_OK &&
      rows_count > 0)
    loaded->entries.reserve(static_cast<size_t>(rows_count));
  Statement rows = result == SQLITE_OK
                       ? Prepare(db, "SELECT source, command, evidence, relations, checksum FROM scans")
                       : Statement();
  if (result == SQLITE_OK && !rows) result = sqlite3_errcode(db) == SQLITE_ERROR ? SQLITE_NOTFOUND
                                                                                 : sqlite3_errcode(db);
  int step = SQLITE_DONE;
  while (result == SQLITE_OK && (step = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const unsigned char *source = sqlite3_column_text(rows.get(), 0);
    if (!source) continue;
    std::unique_ptr<Entry> entry(new Entry);
    entry->source = reinterpret_cast<const char *>(source);
    entry->command = Blob(rows.get(), 1);
    entry->evidence = Blob(rows.get(), 2);
    entry->relations = Blob(rows.get(), 3);
    entry->checksum = sqlite3_column_int64(rows.get(), 4);
    std::string key = entry->source;
    key.push_back('\0');
    key += entry->command;
    loaded->entries[std::move(key)] = std::move(entry);
  }
  if (result == SQLITE_OK && step != SQLITE_DONE) result = step;
  rows.reset();
  Statement regenerations =
      result == SQLITE_OK ? Prepare(db, "SELECT key, inputs, outputs, checksum FROM regenerations")
                          : Statement();
  if (result == SQLITE_OK && !regenerations)
    result = sqlite3_errcode(db) == SQLITE_ERROR ? SQLITE_NOTFOUND : sqlite3_errcode(db);
  while (result == SQLITE_OK && (step = sqlite3_step(regenerations.get())) == SQLITE_ROW) {
    Regeneration row{Blob(regenerations.get(), 0), Blob(regenerations.get(), 1),
                     Blob(regenerations.get(), 2)};
    // A damaged row is only not used.
    if (sqlite3_column_int64(regenerations.get(), 3) == Checksum(row.key, row.inputs, row.outputs, ""))
      loaded->regenerations.push_back(std::move(row));
  }
  if (result == SQLITE_OK && step != SQLITE_DONE) result = step;
  regenerations.reset();
  sqlite3_exec(db, result == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

// Removes a record that cannot be used, with the journal that belongs to it.
bool SetAside(const std::string &path) {
  bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  unlink((path + "-journal").c_str());
  return removed;
}

// Opens the database at `path` for reading and writing (read-only when only
// that is allowed); null when it cannot be opened.
sqlite3 *OpenDatabase(const std::string &path, bool create, bool read_only = false) {
  sqlite3 *db = nullptr;
  int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
              (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // Read through a mapping: a run reads the whole record, page by page.
  sqlite3_exec(db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  return db;
}

void Say(const std::string &path, const char *what) {
  printf("NOTE: The scan record '%s' %s\n", path.c_str(), what);
  fflush(stdout);
}

// The executable `command` names (searched on PATH when it holds no slash),
// with links resolved; empty when none is found. The identity stamps it.
std::string ResolveCommand(const char *command) {
  MallocText found(HostFindCommand(command));
  if (!found) return std::string();
  char resolved[VR_PATH_MAX];
  return HostRealPathUnnoted(found.get(), resolved) ? std::string(resolved) : std::string(found.get());
}

}  // namespace

int ScanRecordSwitchedOff() {
  const char *value = HostControlVariable(SCAN_RECORD_OFF_VARIABLE);
  return value && value[0] != '\0' && strcmp(value, "0") != 0 ? 1 : 0;
}

void OpenScanRecord(const char *path) {
  CloseScanRecord();
  if (!path || ScanRecordSwitchedOff()) return;
  std::unique_ptr<Record> opened(new Record);
  opened->path = path;
  opened->scanner = ScannerIdentity();
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  opened->racy_limit_ns =
      static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec - kRacyMarginNs;

  struct stat info;
  bool exists = HostLinkStatus(path, &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return;  // not ours to touch: off
  // A record that is there is read without opening it for writing: a run
  // that finds everything it needs in it writes nothing. It is opened for
  // writing when it is closed with something to keep; anything the reading
  // alone cannot deal with (a journal left by a killed run) is left to a
  // connection that may write.
  if (exists) {
    opened->db = OpenDatabase(opened->path, false, true);
    if (opened->db && Load(opened.get()) == SQLITE_OK) {
      opened->read_only = true;
      record = opened.release();
      return;
    }
    sqlite3_close(opened->db);
    opened->db = nullptr;
    opened->entries.clear();
    opened->regenerations.clear();
    opened->scanner_changed = false;
  }
  opened->db = OpenDatabase(opened->path, true);
  int result = opened->db ? Load(opened.get()) : SQLITE_CANTOPEN;
  if (result == SQLITE_OK) {
    record = opened.release();
    return;
  }
  sqlite3_close(opened->db);
  opened->db = nullptr;
  opened->entries.clear();
  if (!exists) return;  // no directory to make it in, or not writable: off
  if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
    // Another run is writing it; it is sound, only not ours this time.
    Say(opened->path, "is in use by another run: every source is scanned");
    return;
  }
  if (!SetAside(opened->path)) {
    Say(opened->path, "cannot be read and cannot be set aside: every source is scanned");
    return;
  }
  Say(opened->path, "cannot be read: it is set aside and made anew");
  opened->db = OpenDatabase(opened->path, true);
  if (opened->db) record = opened.release();
}

void CloseScanRecord() {
  if (!record) return;
  std::unique_ptr<Record> closing(record);
  record = nullptr;
  sqlite3 *db = closing->db;
  if (!db) return;
  bool stale = false;
  for (const auto &entry : closing->entries)
    if (!entry.second->used.load()) stale = true;
  if (stale || !closing->kept.empty() || closing->scanner_changed || closing->kept_regeneration) {
    if (closing->read_only) {
      sqlite3_close(db);
      db = closing->db = OpenDatabase(closing->path, false);
      if (!db) return;  // cannot be written now: the next run scans again
    }
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
      char pragmas[96];
      snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d",
               kApplicationId, kSchemaVersion);
      ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr) == SQLITE_OK;
      if (ok && closing->scanner_changed)
        ok = sqlite3_exec(db, "DELETE FROM scans; DELETE FROM regenerations", nullptr, nullptr,
                          nullptr) == SQLITE_OK;
      if (ok && closing->kept_regeneration) {
        const Regeneration &kept = *closing->kept_regeneration;
        Statement insert_regeneration =
            Prepare(db, "INSERT INTO regenerations VALUES (?1, ?2, ?3, ?4)");
        ok = sqlite3_exec(db, "DELETE FROM regenerations", nullptr, nullptr, nullptr) == SQLITE_OK &&
             insert_regeneration;
        if (ok) {
          sqlite3_stmt *row = insert_regeneration.get();
          sqlite3_bind_blob(row, 1, kept.key.data(), static_cast<int>(kept.key.size()), SQLITE_STATIC);
          sqlite3_bind_blob(row, 2, kept.inputs.data(), static_cast<int>(kept.inputs.size()),
                            SQLITE_STATIC);
          sqlite3_bind_blob(row, 3, kept.outputs.data(), static_cast<int>(kept.outputs.size()),
                            SQLITE_STATIC);
          sqlite3_bind_int64(row, 4, Checksum(kept.key, kept.inputs, kept.outputs, ""));
          ok = sqlite3_step(row) == SQLITE_DONE;
        }
      }
      Statement scanner = Prepare(db, "INSERT OR REPLACE INTO meta VALUES ('scanner', ?1)");
      ok = ok && scanner;
      if (ok) {
        sqlite3_bind_blob(scanner.get(), 1, closing->scanner.data(),
                          static_cast<int>(closing->scanner.size()), SQLITE_STATIC);
        ok = sqlite3_step(scanner.get()) == SQLITE_DONE;
      }
      scanner.reset();
      Statement remove = Prepare(db, "DELETE FROM scans WHERE source = ?1 AND command = ?2");
      Statement insert = Prepare(db, "INSERT OR REPLACE INTO scans VALUES (?1, ?2, ?3, ?4, ?5)");
      ok = ok && remove && insert;
      for (const auto &entry : closing->entries) {
        if (!ok) break;
        if (entry.second->used.load()) continue;
        const Entry &e = *entry.second;
        sqlite3_bind_text(remove.get(), 1, e.source.data(), static_cast<int>(e.source.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(remove.get(), 2, e.command.data(), static_cast<int>(e.command.size()),
                          SQLITE_STATIC);
        ok = sqlite3_step(remove.get()) == SQLITE_DONE;
        sqlite3_reset(remove.get());
      }
      for (const Kept &k : closing->kept) {
        if (!ok) break;
        sqlite3_bind_text(insert.get(), 1, k.source.data(), static_cast<int>(k.source.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 2, k.command.data(), static_cast<int>(k.command.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 3, k.evidence.data(), static_cast<int>(k.evidence.size()),
                          SQLITE_STATIC);
        sqlite3_bind_blob(insert.get(), 4, k.relations.data(),
                          static_cast<int>(k.relations.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert.get(), 5, Checksum(k.source, k.command, k.evidence, k.relations));
        ok = sqlite3_step(insert.get()) == SQLITE_DONE;
        sqlite3_reset(insert.get());
      }
      remove.reset();
      insert.reset();
      // A record that cannot be written costs the next run its speed only.
      if (!ok || sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close(db);
}

int ScanRecordIsOpen() { return record ? 1 : 0; }

const char *ScanRecordToolIdentity(const char *compiler, size_t *length) {
  if (!record || !compiler) return nullptr;
  std::lock_guard<std::mutex> guard(record->mutex);
  auto found = record->identities.find(compiler);
  if (found == record->identities.end()) {
    std::string identity;
    MallocText cwd(HostWorkingDirectory());
    identity += cwd ? cwd.get() : "";
    identity.push_back('\0');
    std::string resolved = ResolveCommand(compiler);
    identity += resolved;
    identity.push_back('\0');
    Stamp stamp;
    if (!resolved.empty() && TakeStamp(resolved.c_str(), &stamp)) PutStamp(&identity, stamp);
    // The environment of the compiler's own include search.
    for (const char *variable : {"CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH",
                                 "GCC_EXEC_PREFIX", "COMPILER_PATH", "SOURCE_DATE_EPOCH"}) {
      const char *value = HostEnvironment(variable);
      identity += variable;
      identity += value ? "=" : "";
      identity += value ? value : "";
      identity.push_back('\0');
    }
    found = record->identities.emplace(compiler, identity).first;
  }
  if (InputLogRunning())
    NoteInput(INPUT_TOOL, compiler, strlen(compiler), found->second.data(), found->second.size());
  if (length) *length = found->second.size();
  return found->second.data();
}

namespace {

// The recorded scan of `source` with `command` when its evidence holds.
Entry *FindValidEntry(const char *source, const char *command, size_t length) {
  if (!record || !source) return nullptr;
  auto found = record->entries.find(Key(source, command, length));
  if (found == record->entries.end()) return nullptr;
  Entry &entry = *found->second;
  if (entry.checksum != Checksum(entry.source, entry.command, entry.evidence, entry.relations))
    return nullptr;
  if (!EvidenceHolds(entry.evidence)) return nullptr;
  return &entry;
}

}  // namespace

int FindRecordedScan(const char *source, const char *command, size_t length,
                     StatementInfo **statements, int *count) {
  if (!statements || !count) return 0;
  Entry *entry = FindValidEntry(source, command, length);
  if (!entry || !DecodeStatements(entry->relations, statements, count)) return 0;
  entry->used.store(true);
  return 1;
}

int FindRecordedScanDigest(const char *source, const char *command, size_t length,
                           unsigned char out[16]) {
  Entry *entry = FindValidEntry(source, command, length);
  if (!entry) return 0;
  // The relations blob is the encoding ScanDigest makes after its flag.
  Digester digester;
  digester.Add("1", 1);
  digester.Add(entry->relations.data(), entry->relations.size());
  digester.Finish(out);
  entry->used.store(true);
  return 1;
}

void StoreScan(const char *source, const char *command, size_t length,
               const char *const *files, int file_count, const StatementInfo *statements,
               int statement_count) {
  if (!record || !source || !files || file_count <= 0 || statement_count < 0) return;
  Kept kept;
  for (int i = 0; i < file_count; i++) {
    Stamp stamp;
    if (!files[i] || !TakeStamp(files[i], &stamp)) return;
    // Racily clean: a change within the granularity of the time stamps
    // could leave this stamp as it is.
    if (stamp.modified_ns >= record->racy_limit_ns || stamp.changed_ns >= record->racy_limit_ns)
      return;
    BlobPutNullableText(&kept.evidence, files[i]);
    PutStamp(&kept.evidence, stamp);
  }
  PutStatements(&kept.relations, statements, statement_count);
  kept.source = source;
  kept.command.assign(command ? command : "", command ? length : 0);
  std::lock_guard<std::mutex> guard(record->mutex);
  record->kept.push_back(std::move(kept));
}

void ScanDigest(const StatementInfo *statements, int count, int opened, unsigned char out[16]) {
  std::string encoded = opened ? "1" : "0";
  PutStatements(&encoded, statements, count);
  DigestBytes(encoded.data(), encoded.size(), out);
}

int AnswerToolInput(const char *argument, size_t length, char **answer, size_t *answer_length) {
  std::string compiler(argument, length);
  size_t identity_length = 0;
  const char *identity = ScanRecordToolIdentity(compiler.c_str(), &identity_length);
  return identity ? CopyInputAnswer(identity, identity_length, answer, answer_length) : 0;
}

int FindRecordedRegeneration(const char *key, size_t key_length, const char **inputs,
                             size_t *inputs_length, const char **outputs, size_t *outputs_length) {
  if (!record || !key || record->scanner_changed) return 0;
  for (const Regeneration &row : record->regenerations) {
    if (row.key.size() != key_length || memcmp(row.key.data(), key, key_length) != 0) continue;
    *inputs = row.inputs.data();
    *inputs_length = row.inputs.size();
    *outputs = row.outputs.data();
    *outputs_length = row.outputs.size();
    return 1;
  }
  return 0;
}

void KeepRegeneration(const char *key, size_t key_length, const char *inputs, size_t inputs_length,
                      const char *outputs, size_t outputs_length) {
  if (!record || !record->db || !key || !inputs || !outputs) return;
  std::unique_ptr<Regeneration> kept(new Regeneration);
  kept->key.assign(key, key_length);
  kept->inputs.assign(inputs, inputs_length);
  kept->outputs.assign(outputs, outputs_length);
  record->kept_regeneration = std::move(kept);
}

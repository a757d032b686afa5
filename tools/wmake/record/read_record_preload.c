// libwmake_record.so: the preload that notes, for wmake's read record, what
// each process of a job opens, writes, removes and executes. Loaded with
// LD_PRELOAD into every process of the job (the compiler drivers, f951,
// cc1, as, collect2, ld, ar, the shell), it appends lines to the record file
// that WMAKE_RECORD names; read_record.h documents the lines and reads them.
//
// Rules for everything below:
// - The exec wrappers run in vfork children (the gcc driver spawns that
//   way), whose memory is the parent's: no allocation, no stdio, no locks,
//   no change of shared state except the token counter. The open wrappers
//   keep to the same rules, so they are safe there too.
// - Each line is built on the stack and written whole by one write() to a
//   descriptor opened with O_APPEND; lines are shorter than PIPE_BUF. The
//   processes of a job (and its threads) append to one file and their lines
//   never mix; the reader needs no directory scan and nothing to clean up.
// - errno is what the real call left.
// - Without WMAKE_RECORD in the environment at start, every wrapper only
//   calls the real function.

#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

// Names shared with read_record.h (kWmRecordVariable, kWmRecordTokenVariable).
#define RECORD_VARIABLE "WMAKE_RECORD"
#define TOKEN_VARIABLE "WMAKE_RECORD_TOKEN"
#define LINE_MAX_BYTES PIPE_BUF

extern char **environ;

// The real functions, found once at start (dlsym may allocate: never in a
// vfork child).
static int (*real_open)(const char *, int, ...);
static int (*real_open64)(const char *, int, ...);
static int (*real_openat)(int, const char *, int, ...);
static int (*real_openat64)(int, const char *, int, ...);
static int (*real_open_2)(const char *, int);
static int (*real_open64_2)(const char *, int);
static int (*real_openat_2)(int, const char *, int);
static int (*real_openat64_2)(int, const char *, int);
static int (*real_creat)(const char *, mode_t);
static int (*real_creat64)(const char *, mode_t);
static FILE *(*real_fopen)(const char *, const char *);
static FILE *(*real_fopen64)(const char *, const char *);
static FILE *(*real_freopen)(const char *, const char *, FILE *);
static FILE *(*real_freopen64)(const char *, const char *, FILE *);
static int (*real_mkstemp)(char *);
static int (*real_mkostemp)(char *, int);
static int (*real_mkstemps)(char *, int);
static int (*real_mkostemps)(char *, int, int);
static int (*real_rename)(const char *, const char *);
static int (*real_renameat)(int, const char *, int, const char *);
static int (*real_renameat2)(int, const char *, int, const char *, unsigned);
static int (*real_unlink)(const char *);
static int (*real_unlinkat)(int, const char *, int);
static int (*real_remove)(const char *);
static int (*real_close)(int);
static int (*real_close_range)(unsigned, unsigned, int);
static void (*real_closefrom)(int);
static int (*real_execve)(const char *, char *const[], char *const[]);
static int (*real_execvpe)(const char *, char *const[], char *const[]);
static int (*real_posix_spawn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                               const posix_spawnattr_t *, char *const[], char *const[]);
static int (*real_posix_spawnp)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                                const posix_spawnattr_t *, char *const[], char *const[]);

// Process-lifetime state, set by the constructor and never freed.
static int record_fd = -1;                   // the record, or -1: not recording
static char record_path[PATH_MAX];           // its name
static char self_path[PATH_MAX];             // this library's file
static char preload_entry[PATH_MAX + 16];    // "LD_PRELOAD=<self_path>"
static char record_entry[PATH_MAX + 16];     // "WMAKE_RECORD=<record_path>"
static unsigned long long objects_at_start;  // dl_iterate_phdr's load count then
static unsigned long token_counter;          // shared with vfork children: only incremented
static int resolved;

static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

static void resolve(void) {
  if (resolved) return;
  *(void **)&real_open = next_symbol("open");
  *(void **)&real_open64 = next_symbol("open64");
  *(void **)&real_openat = next_symbol("openat");
  *(void **)&real_openat64 = next_symbol("openat64");
  *(void **)&real_open_2 = next_symbol("__open_2");
  *(void **)&real_open64_2 = next_symbol("__open64_2");
  *(void **)&real_openat_2 = next_symbol("__openat_2");
  *(void **)&real_openat64_2 = next_symbol("__openat64_2");
  *(void **)&real_creat = next_symbol("creat");
  *(void **)&real_creat64 = next_symbol("creat64");
  *(void **)&real_fopen = next_symbol("fopen");
  *(void **)&real_fopen64 = next_symbol("fopen64");
  *(void **)&real_freopen = next_symbol("freopen");
  *(void **)&real_freopen64 = next_symbol("freopen64");
  *(void **)&real_mkstemp = next_symbol("mkstemp");
  *(void **)&real_mkostemp = next_symbol("mkostemp");
  *(void **)&real_mkstemps = next_symbol("mkstemps");
  *(void **)&real_mkostemps = next_symbol("mkostemps");
  *(void **)&real_rename = next_symbol("rename");
  *(void **)&real_renameat = next_symbol("renameat");
  *(void **)&real_renameat2 = next_symbol("renameat2");
  *(void **)&real_unlink = next_symbol("unlink");
  *(void **)&real_unlinkat = next_symbol("unlinkat");
  *(void **)&real_remove = next_symbol("remove");
  *(void **)&real_close = next_symbol("close");
  *(void **)&real_close_range = next_symbol("close_range");
  *(void **)&real_closefrom = next_symbol("closefrom");
  *(void **)&real_execve = next_symbol("execve");
  *(void **)&real_execvpe = next_symbol("execvpe");
  *(void **)&real_posix_spawn = next_symbol("posix_spawn");
  *(void **)&real_posix_spawnp = next_symbol("posix_spawnp");
  resolved = 1;
}

// ---- Lines ---------------------------------------------------------------

// A line under construction on the stack.
struct line {
  char text[LINE_MAX_BYTES];
  size_t size;
  int overflow;
};

static void add_bytes(struct line *l, const char *s, size_t n) {
  if (l->size + n + 1 > sizeof l->text) {  // keep a byte for the newline
    l->overflow = 1;
    return;
  }
  memcpy(l->text + l->size, s, n);
  l->size += n;
}

static void add_text(struct line *l, const char *s) { add_bytes(l, s, strlen(s)); }

static void add_hex(struct line *l, unsigned long long v) {
  char digits[16];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  char out[16];
  for (size_t i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  add_bytes(l, out, n);
}

static void add_decimal(struct line *l, unsigned v) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) add_bytes(l, &digits[--n], 1);
}

static void write_all(const char *s, size_t n) {
  if (record_fd < 0) return;
  while (n > 0) {
    ssize_t w = write(record_fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}

// Ends the line and writes it; a line that did not fit becomes an "i" line.
static void put_line(struct line *l) {
  if (l->overflow) {
    static const char kLong[] = "i a name too long to note\n";
    write_all(kLong, sizeof kLong - 1);
    return;
  }
  l->text[l->size++] = '\n';
  write_all(l->text, l->size);
}

// Lexically drops "." components and repeated slashes of the absolute name
// `p` in place (".." is kept: a symbolic link may stand before it).
static size_t tidy(char *p, size_t n) {
  char *d = p;
  const char *s = p, *end = p + n;
  while (s < end) {
    while (s < end && *s == '/') s++;
    if (s == end) break;
    const char *e = s;
    while (e < end && *e != '/') e++;
    if (!(e - s == 1 && s[0] == '.')) {
      *d++ = '/';
      memmove(d, s, (size_t)(e - s));
      d += e - s;
    }
    s = e;
  }
  if (d == p) *d++ = '/';
  return (size_t)(d - p);
}

// Appends the absolute name of `path` as seen from `dirfd` (AT_FDCWD: the
// working directory now).
static void add_absolute(struct line *l, int dirfd, const char *path) {
  size_t start = l->size;
  size_t room = sizeof l->text - 1 - start;
  char *out = l->text + start;
  size_t n = 0;
  if (path[0] != '/') {
    if (dirfd == AT_FDCWD) {
      if (!getcwd(out, room)) {
        l->overflow = 1;
        return;
      }
      n = strlen(out);
    } else {
      struct line link = {.size = 0};
      add_text(&link, "/proc/self/fd/");
      add_decimal(&link, (unsigned)dirfd);
      link.text[link.size] = 0;
      ssize_t got = readlink(link.text, out, room);
      if (got <= 0 || (size_t)got >= room || out[0] != '/') {
        l->overflow = 1;
        return;
      }
      n = (size_t)got;
    }
    if (n + 1 >= room) {
      l->overflow = 1;
      return;
    }
    out[n++] = '/';
  }
  size_t len = strlen(path);
  if (n + len >= room) {
    l->overflow = 1;
    return;
  }
  memcpy(out + n, path, len);
  n += len;
  l->size = start + tidy(out, n);
}

// Kernel views and devices are neither sources nor products.
static int is_system_view(const char *name, size_t n) {
  static const char *const kViews[] = {"/proc", "/sys", "/dev"};
  for (size_t i = 0; i < sizeof kViews / sizeof kViews[0]; i++) {
    size_t k = strlen(kViews[i]);
    if (n >= k && memcmp(name, kViews[i], k) == 0 && (n == k || name[k] == '/')) return 1;
  }
  return 0;
}

// Notes "<kind> <absolute name>".
static void note(char kind, int dirfd, const char *path) {
  if (record_fd < 0 || !path || !path[0]) return;
  int saved = errno;
  struct line l = {.size = 0};
  l.text[l.size++] = kind;
  l.text[l.size++] = ' ';
  add_absolute(&l, dirfd, path);
  if (!l.overflow && memchr(l.text, '\n', l.size)) {
    static const char kNewline[] = "i a name with a line break\n";
    write_all(kNewline, sizeof kNewline - 1);
  } else if (l.overflow || !is_system_view(l.text + 2, l.size - 2)) {
    put_line(&l);
  }
  errno = saved;
}

// What an open of `path` with `flags` that returned `ok` (errno `error`)
// means: a read, a miss, or an output.
static void note_open(int dirfd, const char *path, int flags, int ok, int error) {
  if (record_fd < 0 || (flags & (O_DIRECTORY | O_PATH))) return;  // O_TMPFILE holds O_DIRECTORY
  int writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  if (ok)
    note(writes ? 'w' : 'r', dirfd, path);
  else if (error == ENOENT && !(flags & O_CREAT))
    note('m', dirfd, path);
}

static int mode_flags(const char *mode) {
  if (!mode) return O_RDONLY;
  int plus = strchr(mode, '+') != NULL;
  if (mode[0] == 'r') return plus ? O_RDWR : O_RDONLY;
  return (plus ? O_RDWR : O_WRONLY) | O_CREAT;
}

// ---- Opens ---------------------------------------------------------------

#define NEEDS_MODE(flags) (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE)

#define OPEN_WRAPPER(name, real)                                  \
  int name(const char *path, int flags, ...) {                    \
    mode_t mode = 0;                                              \
    if (NEEDS_MODE(flags)) {                                      \
      va_list ap;                                                 \
      va_start(ap, flags);                                        \
      mode = va_arg(ap, mode_t);                                  \
      va_end(ap);                                                 \
    }                                                             \
    resolve();                                                    \
    int fd = real(path, flags, mode);                             \
    int error = errno;                                            \
    note_open(AT_FDCWD, path, flags, fd >= 0, error);             \
    errno = error;                                                \
    return fd;                                                    \
  }

#define OPENAT_WRAPPER(name, real)                                \
  int name(int dirfd, const char *path, int flags, ...) {         \
    mode_t mode = 0;                                              \
    if (NEEDS_MODE(flags)) {                                      \
      va_list ap;                                                 \
      va_start(ap, flags);                                        \
      mode = va_arg(ap, mode_t);                                  \
      va_end(ap);                                                 \
    }                                                             \
    resolve();                                                    \
    int fd = real(dirfd, path, flags, mode);                      \
    int error = errno;                                            \
    note_open(dirfd, path, flags, fd >= 0, error);                \
    errno = error;                                                \
    return fd;                                                    \
  }

OPEN_WRAPPER(open, real_open)
OPEN_WRAPPER(open64, real_open64)
OPENAT_WRAPPER(openat, real_openat)
OPENAT_WRAPPER(openat64, real_openat64)

// The checked forms that _FORTIFY_SOURCE calls.
#define OPEN2_WRAPPER(name, real)                                 \
  int name(const char *path, int flags) {                         \
    resolve();                                                    \
    int fd = real(path, flags);                                   \
    int error = errno;                                            \
    note_open(AT_FDCWD, path, flags, fd >= 0, error);             \
    errno = error;                                                \
    return fd;                                                    \
  }
#define OPENAT2_WRAPPER(name, real)                               \
  int name(int dirfd, const char *path, int flags) {              \
    resolve();                                                    \
    int fd = real(dirfd, path, flags);                            \
    int error = errno;                                            \
    note_open(dirfd, path, flags, fd >= 0, error);                \
    errno = error;                                                \
    return fd;                                                    \
  }

OPEN2_WRAPPER(__open_2, real_open_2)
OPEN2_WRAPPER(__open64_2, real_open64_2)
OPENAT2_WRAPPER(__openat_2, real_openat_2)
OPENAT2_WRAPPER(__openat64_2, real_openat64_2)

#define CREAT_WRAPPER(name, real)                                         \
  int name(const char *path, mode_t mode) {                               \
    resolve();                                                            \
    int fd = real(path, mode);                                            \
    int error = errno;                                                    \
    note_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, fd >= 0, error); \
    errno = error;                                                        \
    return fd;                                                            \
  }

CREAT_WRAPPER(creat, real_creat)
CREAT_WRAPPER(creat64, real_creat64)

#define FOPEN_WRAPPER(name, real)                                         \
  FILE *name(const char *path, const char *mode) {                        \
    resolve();                                                            \
    FILE *f = real(path, mode);                                           \
    int error = errno;                                                    \
    note_open(AT_FDCWD, path, mode_flags(mode), f != NULL, error);        \
    errno = error;                                                        \
    return f;                                                             \
  }

FOPEN_WRAPPER(fopen, real_fopen)
FOPEN_WRAPPER(fopen64, real_fopen64)

#define FREOPEN_WRAPPER(name, real)                                       \
  FILE *name(const char *path, const char *mode, FILE *stream) {          \
    resolve();                                                            \
    FILE *f = real(path, mode, stream);                                   \
    int error = errno;                                                    \
    if (path) note_open(AT_FDCWD, path, mode_flags(mode), f != NULL, error); \
    errno = error;                                                        \
    return f;                                                             \
  }

FREOPEN_WRAPPER(freopen, real_freopen)
FREOPEN_WRAPPER(freopen64, real_freopen64)

// Temporary files made from a template: the template holds the name made.
static int made_temporary(int fd, const char *name) {
  if (fd >= 0) note('w', AT_FDCWD, name);
  return fd;
}

int mkstemp(char *name) {
  resolve();
  return made_temporary(real_mkstemp(name), name);
}
int mkostemp(char *name, int flags) {
  resolve();
  return made_temporary(real_mkostemp(name, flags), name);
}
int mkstemps(char *name, int suffix) {
  resolve();
  return made_temporary(real_mkstemps(name, suffix), name);
}
int mkostemps(char *name, int suffix, int flags) {
  resolve();
  return made_temporary(real_mkostemps(name, suffix, flags), name);
}

// ---- Renames and removals ------------------------------------------------

static int renamed(int r, int olddir, const char *from, int newdir, const char *to) {
  if (r == 0) {
    note('d', olddir, from);
    note('w', newdir, to);
  }
  return r;
}

int rename(const char *from, const char *to) {
  resolve();
  return renamed(real_rename(from, to), AT_FDCWD, from, AT_FDCWD, to);
}
int renameat(int olddir, const char *from, int newdir, const char *to) {
  resolve();
  return renamed(real_renameat(olddir, from, newdir, to), olddir, from, newdir, to);
}
int renameat2(int olddir, const char *from, int newdir, const char *to, unsigned flags) {
  resolve();
  return renamed(real_renameat2(olddir, from, newdir, to, flags), olddir, from, newdir, to);
}

int unlink(const char *path) {
  resolve();
  int r = real_unlink(path);
  if (r == 0) note('d', AT_FDCWD, path);
  return r;
}
int unlinkat(int dirfd, const char *path, int flags) {
  resolve();
  int r = real_unlinkat(dirfd, path, flags);
  if (r == 0 && !(flags & AT_REMOVEDIR)) note('d', dirfd, path);
  return r;
}
int remove(const char *path) {
  resolve();
  int r = real_remove(path);
  if (r == 0) note('d', AT_FDCWD, path);
  return r;
}

// ---- The record's descriptor ----------------------------------------------
// A program that closes descriptors it did not open (a spawner closing all
// but 0-2) must not take the record away, or a later open could reuse its
// number and get our lines: its close is answered as done and the
// descriptor stays (it is close-on-exec, so no program inherits it).

int close(int fd) {
  if (fd >= 0 && fd == record_fd) return 0;
  resolve();
  return real_close(fd);
}

int close_range(unsigned first, unsigned last, int flags) {
  resolve();
  unsigned ours = (unsigned)record_fd;
  if (record_fd < 0 || ours < first || ours > last) return real_close_range(first, last, flags);
  int r = 0;
  if (ours > first) r = real_close_range(first, ours - 1, flags);
  if (r == 0 && ours < last) r = real_close_range(ours + 1, last, flags);
  return r;
}

void closefrom(int lowest) {
  resolve();
  if (record_fd >= lowest) {
    if (record_fd > lowest) real_close_range((unsigned)lowest, (unsigned)record_fd - 1, 0);
    real_closefrom(record_fd + 1);
    return;
  }
  real_closefrom(lowest);
}

// ---- Executing -------------------------------------------------------------
// Before an exec the process notes "x <token> <program>" and passes the
// token in the new image's environment; the new image's constructor notes
// "s <token> <its executable>". A failed exec notes "n <token>". An "x"
// without its "s" is a program that never reported (statically linked,
// setuid, or it could not load the preload).

// True when LD_PRELOAD's value `list` already names this library.
static int lists_self(const char *list) {
  size_t k = strlen(self_path);
  for (const char *p = list; (p = strstr(p, self_path)) != NULL; p += k) {
    int starts = p == list || p[-1] == ':' || p[-1] == ' ';
    int ends = p[k] == 0 || p[k] == ':' || p[k] == ' ';
    if (starts && ends) return 1;
  }
  return 0;
}

static int starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

static size_t count_entries(char *const env[]) {
  size_t n = 0;
  while (env && env[n]) n++;
  return n;
}

// The environment for a new image: `env` with the preload and the record
// put back and the token replaced, in `out` (room for count_entries(env) + 4
// entries); `preload` holds a rebuilt LD_PRELOAD entry. Returns 0 when the
// new image reports to another record (or was told to keep none), so
// nothing is to be announced.
static int fill_environment(char *const env[], char **out, char *preload, size_t preload_room,
                            char *token_entry) {
  size_t n = 0;
  int has_preload = 0, has_record = 0, ours = 1;
  for (size_t i = 0; env && env[i]; i++) {
    if (starts_with(env[i], RECORD_VARIABLE "=") && strcmp(env[i], record_entry) != 0) ours = 0;
  }
  for (size_t i = 0; env && env[i]; i++) {
    char *e = env[i];
    // Our token is replaced; that of another record (a nested wmake
    // announced the program to its own) is passed on.
    if (starts_with(e, TOKEN_VARIABLE "=") && ours) continue;
    if (starts_with(e, "LD_PRELOAD=")) {
      has_preload = 1;
      const char *list = e + strlen("LD_PRELOAD=");
      if (!lists_self(list)) {
        size_t need = strlen(preload_entry) + 1 + strlen(list) + 1;
        if (need <= preload_room) {
          strcpy(preload, preload_entry);
          if (list[0]) {
            strcat(preload, ":");
            strcat(preload, list);
          }
          e = preload;
        }
      }
    } else if (starts_with(e, RECORD_VARIABLE "=")) {
      has_record = 1;
    }
    out[n++] = e;
  }
  if (!has_preload) out[n++] = preload_entry;
  if (!has_record) out[n++] = record_entry;
  if (ours) out[n++] = token_entry;
  out[n] = NULL;
  return ours;
}

// Makes a new token into `entry` ("WMAKE_RECORD_TOKEN=<token>"); the token
// starts at the returned offset. The process, the clock and a counter make
// it unique within a job.
static size_t make_token(char *entry, size_t room) {
  struct line l = {.size = 0};
  add_text(&l, TOKEN_VARIABLE "=");
  size_t at = l.size;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  add_hex(&l, (unsigned long long)getpid());
  add_text(&l, ".");
  add_hex(&l, (unsigned long long)now.tv_sec * 1000000000ull + (unsigned long long)now.tv_nsec);
  add_text(&l, ".");
  add_hex(&l, __atomic_fetch_add(&token_counter, 1, __ATOMIC_RELAXED));
  size_t n = l.size < room - 1 ? l.size : room - 1;
  memcpy(entry, l.text, n);
  entry[n] = 0;
  return at;
}

// The file that execvp would run for `file` (PATH as the caller has it),
// for naming only; `file` itself when none is found.
static const char *search_path(const char *file, char *buffer, size_t room) {
  if (strchr(file, '/')) return file;
  const char *path = getenv("PATH");
  if (!path) path = "/bin:/usr/bin";
  size_t len = strlen(file);
  for (const char *p = path;; p++) {
    const char *colon = strchr(p, ':');
    size_t dir = colon ? (size_t)(colon - p) : strlen(p);
    if (dir + 1 + len < room) {
      memcpy(buffer, dir ? p : ".", dir ? dir : 1);
      size_t at = dir ? dir : 1;
      buffer[at++] = '/';
      memcpy(buffer + at, file, len + 1);
      if (access(buffer, X_OK) == 0) return buffer;
    }
    if (!colon) break;
    p = colon;
  }
  return file;
}

// Notes "<kind> <token>[ <program>]"; `program` is made absolute unless it
// is a bare name that no directory of PATH holds.
static void announce(char kind, const char *token, const char *program, int bare) {
  int saved = errno;
  struct line l = {.size = 0};
  l.text[l.size++] = kind;
  l.text[l.size++] = ' ';
  add_text(&l, token);
  if (program) {
    add_text(&l, " ");
    if (bare && !strchr(program, '/'))
      add_text(&l, program);
    else
      add_absolute(&l, AT_FDCWD, program);
  }
  put_line(&l);
  errno = saved;
}

// The shared body of the exec wrappers: `call` runs the real function with
// the rebuilt environment. `search`: `file` is looked up on PATH.
enum exec_kind { EXEC_PATH, EXEC_SEARCH };

static int run_exec(enum exec_kind kind, const char *file, char *const argv[], char *const env[]) {
  resolve();
  if (record_fd < 0)
    return kind == EXEC_PATH ? real_execve(file, argv, env) : real_execvpe(file, argv, env);
  char *entries[count_entries(env) + 4];
  char preload[PATH_MAX * 2];
  char token_entry[96];
  size_t at = make_token(token_entry, sizeof token_entry);
  int ours = fill_environment(env, entries, preload, sizeof preload, token_entry);
  char found[PATH_MAX];
  if (ours)
    announce('x', token_entry + at, kind == EXEC_SEARCH ? search_path(file, found, sizeof found) : file,
             kind == EXEC_SEARCH);
  int r = kind == EXEC_PATH ? real_execve(file, argv, entries) : real_execvpe(file, argv, entries);
  if (ours) announce('n', token_entry + at, NULL, 0);
  return r;
}

int execve(const char *path, char *const argv[], char *const env[]) {
  return run_exec(EXEC_PATH, path, argv, env);
}
int execv(const char *path, char *const argv[]) { return run_exec(EXEC_PATH, path, argv, environ); }
int execvpe(const char *file, char *const argv[], char *const env[]) {
  return run_exec(EXEC_SEARCH, file, argv, env);
}
int execvp(const char *file, char *const argv[]) { return run_exec(EXEC_SEARCH, file, argv, environ); }

// The list forms: the arguments are gathered on the stack.
#define GATHER_ARGUMENTS(first, last_kind)                      \
  va_list ap;                                                   \
  va_start(ap, first);                                          \
  size_t count = 1;                                             \
  while (va_arg(ap, char *)) count++;                           \
  va_end(ap);                                                   \
  char *args[count + 1];                                        \
  args[0] = (char *)first;                                      \
  va_start(ap, first);                                          \
  for (size_t i = 1; i <= count; i++) args[i] = va_arg(ap, char *); \
  last_kind;                                                    \
  va_end(ap);

int execl(const char *path, const char *arg, ...) {
  GATHER_ARGUMENTS(arg, (void)0)
  return run_exec(EXEC_PATH, path, args, environ);
}
int execlp(const char *file, const char *arg, ...) {
  GATHER_ARGUMENTS(arg, (void)0)
  return run_exec(EXEC_SEARCH, file, args, environ);
}
int execle(const char *path, const char *arg, ...) {
  char *const *env;
  GATHER_ARGUMENTS(arg, env = va_arg(ap, char *const *))
  return run_exec(EXEC_PATH, path, args, env);
}

static int run_spawn(int search, pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                     const posix_spawnattr_t *attr, char *const argv[], char *const env[]) {
  resolve();
  int (*real)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
              char *const[], char *const[]) = search ? real_posix_spawnp : real_posix_spawn;
  if (record_fd < 0) return real(pid, file, actions, attr, argv, env);
  if (!env) env = environ;
  char *entries[count_entries(env) + 4];
  char preload[PATH_MAX * 2];
  char token_entry[96];
  size_t at = make_token(token_entry, sizeof token_entry);
  int ours = fill_environment(env, entries, preload, sizeof preload, token_entry);
  char found[PATH_MAX];
  if (ours) announce('x', token_entry + at, search ? search_path(file, found, sizeof found) : file, search);
  int r = real(pid, file, actions, attr, argv, entries);
  if (ours && r != 0) announce('n', token_entry + at, NULL, 0);
  return r;
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attr, char *const argv[], char *const env[]) {
  return run_spawn(0, pid, path, actions, attr, argv, env);
}
int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attr, char *const argv[], char *const env[]) {
  return run_spawn(1, pid, file, actions, attr, argv, env);
}

// ---- Start and end -----------------------------------------------------------

// Lines of the start, gathered to be written in few writes of whole lines.
struct batch {
  char text[LINE_MAX_BYTES];
  size_t size;
};

static void batch_add(struct batch *b, struct line *l) {
  if (l->overflow) {
    put_line(l);
    return;
  }
  l->text[l->size++] = '\n';
  if (b->size + l->size > sizeof b->text) {
    write_all(b->text, b->size);
    b->size = 0;
  }
  memcpy(b->text + b->size, l->text, l->size);
  b->size += l->size;
}

static int note_object(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  struct batch *b = data;
  const char *name = info->dlpi_name;
  if (!name || name[0] != '/' || strcmp(name, self_path) == 0) return 0;  // the program, the vDSO, us
  struct line l = {.size = 0};
  add_text(&l, "o ");
  add_absolute(&l, AT_FDCWD, name);
  batch_add(b, &l);
  return 0;
}

static int count_loads(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  *(unsigned long long *)data = info->dlpi_adds;
  return 1;
}

// Keeps `fd` away from the low numbers that programs set up themselves
// (a shell's "3>file" would otherwise take it over).
static int move_high(int fd) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) return fd;
  rlim_t floor = limit.rlim_cur / 2 < 1000 ? limit.rlim_cur / 2 : 1000;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, (int)floor);
  if (high < 0) return fd;
  real_close(fd);
  return high;
}

__attribute__((constructor)) static void record_start(void) {
  resolve();
  const char *record = getenv(RECORD_VARIABLE);
  if (!record || !record[0] || strlen(record) >= sizeof record_path) return;
  strcpy(record_path, record);
  Dl_info info;
  if (!dladdr((void *)&record_start, &info) || !info.dli_fname || info.dli_fname[0] != '/' ||
      strlen(info.dli_fname) >= sizeof self_path)
    return;  // found by a relative name: no child could load it again
  strcpy(self_path, info.dli_fname);
  snprintf(preload_entry, sizeof preload_entry, "LD_PRELOAD=%s", self_path);
  snprintf(record_entry, sizeof record_entry, RECORD_VARIABLE "=%s", record_path);

  char token[80] = "-";
  const char *given = getenv(TOKEN_VARIABLE);
  if (given && given[0] && strlen(given) < sizeof token && !strpbrk(given, " \n")) strcpy(token, given);
  if (given) unsetenv(TOKEN_VARIABLE);  // a program started behind our back must not repeat it

  int fd = real_open(record_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  record_fd = move_high(fd);

  struct batch b = {.size = 0};
  struct line l = {.size = 0};
  add_text(&l, "s ");
  add_text(&l, token);
  add_text(&l, " ");
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    add_text(&l, exe);
  } else {
    add_text(&l, "?");
  }
  batch_add(&b, &l);
  dl_iterate_phdr(note_object, &b);
  dl_iterate_phdr(count_loads, &objects_at_start);
  write_all(b.text, b.size);
}

// Objects loaded after the start (ld's plugin, dlopen'ed libraries): all
// objects are noted again when the count of loads changed.
__attribute__((destructor)) static void record_end(void) {
  if (record_fd < 0) return;
  unsigned long long loads = 0;
  dl_iterate_phdr(count_loads, &loads);
  if (loads == objects_at_start) return;
  struct batch b = {.size = 0};
  dl_iterate_phdr(note_object, &b);
  write_all(b.text, b.size);
}

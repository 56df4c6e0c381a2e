/* A host in plain C99, built against the installed package: a whole stream
 * through the twelve operations under their C names, then one through the
 * host layer, each between this process and a second one. On POSIX the
 * second process is a fork; on Windows (MinGW) the host runs itself again
 * as "c_host child ROLE KEY".
 *
 *   c_host [KEY]
 *
 * Every byte is checked against the pattern that the sender wrote; the
 * exit status is 0 only when both streams arrived whole. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tandry_host.h>
#include <time.h>

#if defined(_WIN32)
#include <process.h>
#include <stdint.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* An odd size, so that the last chunk is a short one. */
#define TOTAL_BYTES (3LL * 1024 * 1024 + 17)
#define RING_BYTES (64 * 1024)
/* At most half the ring, so that one side fills while the other drains. */
#define CHUNK_BYTES (16 * 1024)
/* Nothing here waits longer than this for its peer. */
#define PATIENCE_SECONDS 60

static unsigned char patternAt(long long offset) {
  const unsigned long long i = (unsigned long long)offset;
  return (unsigned char)((i * 131u + (i >> 12)) & 0xffu);
}

static void fillPattern(char* buffer, long long offset, int count) {
  int i;
  for (i = 0; i < count; ++i) buffer[i] = (char)patternAt(offset + i);
}

static int matchesPattern(const char* data, long long offset, int count) {
  int i;
  for (i = 0; i < count; ++i)
    if ((unsigned char)data[i] != patternAt(offset + i)) return 0;
  return 1;
}

static void pauseMs(int ms) {
#if defined(_WIN32)
  Sleep((DWORD)ms);
#else
  struct timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&pause, NULL);
#endif
}

static int pastDeadline(time_t start) {
  return difftime(time(NULL), start) > PATIENCE_SECONDS;
}

static int chunkAt(long long done) {
  const long long left = TOTAL_BYTES - done;
  return left < CHUNK_BYTES ? (int)left : CHUNK_BYTES;
}

/* The twelve operations. Neither side waits inside the library, which
 * would wait without end for a peer that died; each polls with its own
 * deadline instead. */

static int consumeOperations(const char* key) {
  static char buffer[CHUNK_BYTES];
  const time_t start = time(NULL);
  ITandryFile* file = NULL;
  long long size, got = 0;
  int ok = 1;
  /* A failed Open may leave its object half attached: a fresh one for
   * each attempt. */
  for (;;) {
    file = TandryCreateInstance();
    if (file == NULL) return 1;
    if (TandryOpen(file, key) == 1) break;
    TandryRelease(file);
    if (pastDeadline(start)) return 1;
    pauseMs(10);
  }
  size = TandryGetISOSize(file);
  if (size != TOTAL_BYTES) {
    fprintf(stderr, "consumer: announced %lld, expected %lld\n", size,
            TOTAL_BYTES);
    ok = 0;
  }
  while (ok && got < TOTAL_BYTES) {
    const int n = TandryReadBuf(file, buffer, chunkAt(got), 0);
    if (n > 0) {
      if (!matchesPattern(buffer, got, n)) {
        fprintf(stderr, "consumer: wrong bytes after %lld\n", got);
        ok = 0;
      }
      got += n;
    } else if (TandryIsStoped(file) || pastDeadline(start) ||
               (TandryIsEnd(file) && TandryGetLeftData(file) == 0)) {
      fprintf(stderr, "consumer: the stream ended after %lld bytes\n", got);
      ok = 0;
    } else {
      pauseMs(1);
    }
  }
  /* Done: the stop mark tells the producer that it may let go. */
  TandryStop(file);
  TandryRelease(file);
  return ok ? 0 : 1;
}

/* Starts the second process in ROLE, or returns -1. */
#if defined(_WIN32)
typedef intptr_t Child;
static Child startChild(const char* self, const char* role, const char* key) {
  char quoted[1024];
  /* Windows joins the arguments into one command line: quote the path. */
  if (snprintf(quoted, sizeof quoted, "\"%s\"", self) >= (int)sizeof quoted)
    return -1;
  return _spawnl(_P_NOWAIT, self, quoted, "child", role, key, (char*)NULL);
}
static int waitChild(Child child) {
  int status = 0;
  if (_cwait(&status, child, _WAIT_CHILD) == -1) return -1;
  return status;
}
#else
typedef pid_t Child;
static int runRole(const char* role, const char* key);
static Child startChild(const char* self, const char* role, const char* key) {
  const pid_t pid = fork();
  (void)self;
  if (pid == 0) _exit(runRole(role, key));
  return pid;
}
static int waitChild(Child child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

static int produceOperations(const char* self, const char* key) {
  static char buffer[CHUNK_BYTES];
  const time_t start = time(NULL);
  ITandryFile* file = TandryCreateInstance();
  long long done = 0;
  Child consumer;
  int ok = 1, exitStatus;
  if (file == NULL || TandryCreate(file, key, RING_BYTES) != 1) {
    fprintf(stderr, "producer: no channel '%s'\n", key);
    TandryRelease(file);
    return 0;
  }
  ok = TandrySetISOSize(file, TOTAL_BYTES) == 1 &&
       TandryGetISOSize(file) == TOTAL_BYTES &&
       TandryGetLeftSize(file) == RING_BYTES && TandryGetLeftData(file) == 0;
  if (!ok) fprintf(stderr, "producer: a fresh channel reads wrong\n");
  consumer = startChild(self, "consume-operations", key);
  if (consumer == -1) ok = 0;
  while (ok && done < TOTAL_BYTES) {
    const int n = chunkAt(done);
    int written;
    fillPattern(buffer, done, n);
    written = TandryWriteBuf(file, buffer, n, 0);
    if (written == n) {
      done += n;
    } else if (TandryIsStoped(file) || pastDeadline(start)) {
      fprintf(stderr, "producer: stopped after %lld bytes\n", done);
      ok = 0;
    } else {
      pauseMs(1);
    }
  }
  if (ok && TandryFlush(file) != 1) ok = 0;
  /* The channel lasts while this object holds it: hold it until the
   * consumer has taken every byte and said so. */
  while (ok && !TandryIsStoped(file)) {
    if (pastDeadline(start)) ok = 0;
    pauseMs(5);
  }
  if (ok && (TandryIsEnd(file) != 1 || TandryGetLeftData(file) != 0)) ok = 0;
  exitStatus = consumer == -1 ? -1 : waitChild(consumer);
  TandryRelease(file);
  return ok && exitStatus == 0;
}

/* The host layer, through callbacks. */

typedef struct Pattern {
  long long offset;
  int askedOnce;
} Pattern;

static int readPattern(void* context, char* buffer, int capacity) {
  Pattern* source = (Pattern*)context;
  const long long left = TOTAL_BYTES - source->offset;
  const int n = left < capacity ? (int)left : capacity;
  /* The first call has nothing yet, as a quiet pipe would. */
  if (!source->askedOnce) {
    source->askedOnce = 1;
    return TANDRY_READ_NOTHING_NOW;
  }
  fillPattern(buffer, source->offset, n);
  source->offset += n;
  return n;
}

static int checkPattern(void* context, const char* data, int count) {
  Pattern* sink = (Pattern*)context;
  if (!matchesPattern(data, sink->offset, count)) return TANDRY_WRITE_FAILED;
  sink->offset += count;
  return count;
}

static void patientOptions(TandryStreamOptions* options) {
  TandryStreamDefaults(options);
  options->timeoutMs = PATIENCE_SECONDS * 1000;
}

static int receiveLayer(const char* key) {
  ITandryFile* file = TandryCreateInstance();
  Pattern sink = {0, 0};
  TandryStreamOptions options;
  TandryStreamResult result;
  patientOptions(&options);
  TandryReceiveCallback(file, key, checkPattern, &sink, &options, &result);
  TandryRelease(file);
  if (result.status != TANDRY_STREAM_CONFIRMED || result.bytes != TOTAL_BYTES) {
    fprintf(stderr, "receiver: %s after %lld bytes\n",
            TandryStreamStatusName(result.status), result.bytes);
    return 1;
  }
  return 0;
}

static int sendLayer(const char* self, const char* key) {
  ITandryFile* file = TandryCreateInstance();
  Pattern source = {0, 0};
  TandryStreamOptions options;
  TandryStreamResult result;
  Child receiver;
  int exitStatus;
  patientOptions(&options);
  options.announcedSize = TOTAL_BYTES;
  receiver = startChild(self, "receive-layer", key);
  if (receiver == -1) {
    TandryRelease(file);
    return 0;
  }
  TandrySendCallback(file, key, RING_BYTES, readPattern, &source, &options,
                     &result);
  TandryRelease(file);
  exitStatus = waitChild(receiver);
  printf("layer: sender %s, %lld of %lld bytes; receiver exit %d\n",
         TandryStreamStatusName(result.status), result.bytes, result.announced,
         exitStatus);
  return result.status == TANDRY_STREAM_CONFIRMED &&
         result.bytes == TOTAL_BYTES && result.announced == TOTAL_BYTES &&
         exitStatus == 0;
}

static int runRole(const char* role, const char* key) {
  if (strcmp(role, "consume-operations") == 0) return consumeOperations(key);
  if (strcmp(role, "receive-layer") == 0) return receiveLayer(key);
  fprintf(stderr, "c_host: no role '%s'\n", role);
  return 2;
}

/* What a C host can check without a channel: the null object's answers and
 * the names. */
static int checkWithoutChannel(void) {
  int ok = TandryCreate(NULL, "k", 64) == 0 && TandryGetISOSize(NULL) == -1 &&
           TandryReadBuf(NULL, NULL, 1, 0) == -1 && TandryRelease(NULL) == 0;
  if (!ok) fprintf(stderr, "c_host: a null object answers wrong\n");
  if (strcmp(TandryVersion(), TANDRY_VERSION_STRING) != 0) {
    fprintf(stderr, "c_host: built against %s, loaded %s\n",
            TANDRY_VERSION_STRING, TandryVersion());
    ok = 0;
  }
  if (strcmp(TandryStreamStatusName(TANDRY_STREAM_CONFIRMED), "confirmed") !=
          0 ||
      strcmp(TandryStreamStatusName(-1), "unknown") != 0)
    ok = 0;
  return ok;
}

int main(int argc, char** argv) {
  char key[200], layerKey[220];
  int ok;
  if (argc == 4 && strcmp(argv[1], "child") == 0)
    return runRole(argv[2], argv[3]);
  if (argc > 1) {
    snprintf(key, sizeof key, "%s", argv[1]);
  } else {
#if defined(_WIN32)
    snprintf(key, sizeof key, "tandry_c_host_%d", _getpid());
#else
    snprintf(key, sizeof key, "tandry_c_host_%ld", (long)getpid());
#endif
  }
  snprintf(layerKey, sizeof layerKey, "%s_layer", key);

  ok = checkWithoutChannel();
  if (ok) {
    ok = produceOperations(argv[0], key);
    printf("operations: %s\n", ok ? "whole" : "FAILED");
  }
  if (ok) ok = sendLayer(argv[0], layerKey);
  printf("%s %s\n", TandryVersion(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

#ifndef TANDRY_TESTS_MSVC_STREAM_H
#define TANDRY_TESTS_MSVC_STREAM_H

// The producer: creates the channel `key` with a ring of `ringBytes`,
// announces the file's size, writes it in pieces of `chunkBytes`, sets the
// end mark and waits for the consumer to empty the ring. 0 on success.
int sendFile(const char* key, const char* path, int ringBytes, int chunkBytes);
// The consumer: opens `key` once the producer has made it, learns the size
// and reads that many bytes into the file. 0 when every byte arrived.
int receiveFile(const char* key, const char* path, int chunkBytes);

#endif  // TANDRY_TESTS_MSVC_STREAM_H

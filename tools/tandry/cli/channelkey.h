// Whether a key can name a channel on this system at all, checked before
// the library is asked, so that both sides refuse such a key at once and
// say why (the library's Create and Open refuse it too, but with nothing
// that tells it from a key in use or a channel not there yet).
#ifndef TANDRY_TOOL_CHANNELKEY_H
#define TANDRY_TOOL_CHANNELKEY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tool {

// The key's bytes as the library takes them: UTF-8 on every platform,
// since the library refuses anything else (a Windows code page's bytes for
// "é" among them).
QByteArray channelKeyBytes(const QString& key);

// The most letters (a-z, A-Z) a key may hold; other characters are free.
// Both come from the library's own check of a key (src/keycheck.h).
int maxKeyLetters();
// The letters of the key as the library counts them.
int keyLetters(const QByteArray& key);
// Empty when `key` fits, else the sentence that says why not.
QString keyTooLong(const QByteArray& key);

// Empty unless the key, as the command line gave it (`argv`, as main got
// it), holds bytes that are not UTF-8; then the sentence that says so. The
// command's arguments reach it decoded, every such byte a replacement
// character, so that "k\xff" and "k\xfe" would both become one key: the
// library refuses such keys, and the command says why at once. On Windows
// the arguments come as UTF-16 and are always text.
QString keyNotText(const QString& key, int argc, char** argv);

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELKEY_H

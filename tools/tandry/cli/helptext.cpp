/*
 * Builds the help and version texts as whole strings, line breaks included, which parseCommandLine
 * hands on as its output. generalHelp answers a help request made before a command and closes with
 * exitStatusText, which also closes the help of send, recv and demo. The help of list closes with
 * listText instead, because its exit statuses mean other things. The default sizes, the temporary
 * folder and the library's version are filled in at the time of the call, so the texts follow
 * those values without being edited. No state is kept between calls, so they may come in any
 * order.
 */
#include "cli/helptext.h"

#include "cli/console.h"
#include "cli/sizetext.h"
#include "defaults.h"
#include "tandry.h"

namespace tool {

// The numbers are typed into the text, not taken from the kExit constants, so a status that
// changes its number or meaning has to be changed here by hand as well. The text has no place
// markers: both callers append it to strings whose own markers are already filled.
QString exitStatusText() {
  return QStringLiteral(
      "Exit status:\n"
      "  0  done. send: a receiver confirmed that it holds every byte;\n"
      "     recv: FILE holds exactly the announced size, synced and in\n"
      "     its place\n"
      "  1  bad usage: an unknown option, a missing argument, a bad value,\n"
      "     a key too long for the system, a --chunk too large for memory;\n"
      "     recv onto a terminal or send from one without -f\n"
      "  2  the channel could not be created or opened (the key is in use,\n"
      "     no such channel, another user's channel, another receiver\n"
      "     holds it, a system limit: the temporary folder missing or full,\n"
      "     too many open files, no thread), or it refused a write or a read\n"
      "  3  stopped: by the other side, by a signal (Ctrl-C, SIGTERM), by\n"
      "     --timeout, or the other side is gone (killed)\n"
      "  4  the stream ended short of the announced size, or without one,\n"
      "     or did not keep to its announced size (FILE is as it was)\n"
      "  5  an I/O error on FILE (missing, unreadable, unwritable, a closed\n"
      "     pipe), or FILE is the very file being sent; or the --sha256\n"
      "     line or --json summary could not be written to standard output\n"
      "  6  recv --expect-sha256: every byte arrived, but the stream's\n"
      "     SHA-256 is another; FILE is as it was and the part is removed\n"
      "\n"
      "Both sides find the channel through the temporary folder, so both\n"
      "must run with the same TMPDIR: a receiver with another one waits\n"
      "for a channel that it cannot see.\n");
}

// The exit statuses are joined on after arg() has run, so that part is not searched for place
// markers. The three values go into one arg() call, which fills %1, %2 and %3 in a single pass;
// the order of the arguments must therefore stay ring, chunk, demo size.
QString generalHelp() {
  // Adjacent literals are joined before the program runs, so a line of the help ends only where \n
  // stands, not where a literal ends: "between two " and "processes on one\n" print as one line.
  // Measure the width of a line from one \n to the next.
  return QStringLiteral(
             "Usage: tandry COMMAND [options] ...\n"
             "Passes a byte stream, such as a disc image, between two "
             "processes on one\nmachine through named shared memory.\n"
             "\n"
             "Commands:\n"
             "  send KEY FILE    create the channel KEY and send FILE into it "
             "(- reads\n"
             "                   standard input)\n"
             "  recv KEY [FILE]  open the channel KEY, waiting for it to "
             "appear, and\n"
             "                   receive into FILE (standard output when "
             "left out or -)\n"
             "  list             show this user's channels: key, size, "
             "bytes in the\n"
             "                   ring, processes attached, leftovers of "
             "killed ones\n"
             "                   (--json for scripts; --remove KEY removes "
             "a leftover)\n"
             "  demo             make an ISO 9660 image with xorriso, pass "
             "it to a second\n"
             "                   process and show that the copy is "
             "identical and readable\n"
             "\n"
             "Options:\n"
             "  -h, --help       show this help and exit\n"
             "  -V, --version    show the version and exit\n"
             "\n"
             "Run 'tandry COMMAND --help' for the options of a command.\n"
             "Defaults: --ring %1, --chunk %2, demo --size %3.\n"
             "Sizes take K, M, G, T or KiB, MiB, GiB, TiB (powers of 1024)\n"
             "or kB, MB, GB, TB (powers of 1000): 64M, 1.5GiB, 700MB.\n"
             "\n")
             .arg(formatBytes(double(kDefaultRingBytes)),
                  formatBytes(double(kDefaultChunkBytes)),
                  formatBytes(double(kDefaultDemoBytes))) +
         exitStatusText();
}

// Only CommandParser::helpText uses this, after the option list that Qt builds. Status 2 here also
// covers a KEY that was not removed, which the table in exitStatusText does not list, so the two
// texts are kept apart.
QString listText() {
  // The folder's path starts a line of its own, since its length is not known here and would
  // otherwise push the fixed words past the width of the text.
  return QStringLiteral(
             "Shows the channels of this user in the temporary folder,\n"
             "%1, one a line:\n"
             "the key, the announced size (- before it is announced), the "
             "bytes\n"
             "held in the ring, the ring's capacity, how many processes are\n"
             "attached to the ring, the process that made the channel (its\n"
             "sender), and its state: open, ended (the end mark is set), "
             "stopped,\n"
             "confirmed (a receiver holds every byte), or leftover: what "
             "killed\n"
             "processes left, which nobody holds. A channel made by an older\n"
             "version shows its key as the key's letters and '*': the names "
             "of\n"
             "its objects keep no more of it. Only looks: a channel listed is "
             "not\n"
             "attached to, and its transfer goes on as before.\n"
             "\n"
             "--remove KEY... removes the leftovers of the KEYs (segments,\n"
             "semaphores, key files) and says what went; a live channel, or\n"
             "one where another user's objects sit, is left alone.\n"
             "\n"
             "Exit status: 0 listed (also when there are none), or every KEY\n"
             "removed; 1 bad usage; 2 the temporary folder cannot be read, "
             "or a\n"
             "KEY was not removed.\n")
      .arg(temporaryFolderText());
}

// The version of the library loaded, which is the command's own when both
// come from one package.
QString versionText() {
  // The version is asked of the library by a call while the program runs, so it is not fixed when
  // the command is built.
  return QStringLiteral("tandry %1\n").arg(QLatin1String(TandryVersion()));
}

}  // namespace tool

// The update check of the Help menu. The settings key [Update] Address
// names where the update information lies (an http or file address); the
// information is a small text of "key=value" lines (section lines and lines
// starting with ";" are passed over, keys in any case):
//   Version=2.10                       the newest version, dotted numbers
//   Date=12/01/2026                    its date, month/day/year
//   Download=http://host/marketly.tar.gz   where to get it
// The check asks before it connects, reads the text, and compares versions
// number by number: a newer one is offered with its download address, which
// the desktop opens; otherwise the program is up to date.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

class QWidget;

namespace marketly {

// The version of this program.
inline constexpr const char* kProgramVersion = "2.00";

struct TUpdateInfo {
    std::string version;
    std::string date;
    std::string download;
};

// Raises platform::Exception "The update information holds no version" when
// no Version line (or an empty one) is there.
TUpdateInfo ParseUpdateInfo(const QByteArray& text);

// Compares dotted versions number by number ("2.10" is newer than "2.9",
// "2.0" equals "2.00"... as numbers: 2.0 and 2.00 are both 2 and 0); a part
// that is no number counts as 0. Negative, zero or positive as a is older,
// equal or newer.
int CompareVersions(std::string_view a, std::string_view b);

// Reads the address, waiting at most timeoutMs. Raises platform::Exception
// "Cannot read the update information at <address>: <reason>".
QByteArray FetchUpdateInfo(const QUrl& address, int timeoutMs = 30000);

// The whole command: the address from the settings file, the question before
// connecting, the check and its answer, all through the prompter.
void RunUpdateCheck(QWidget* parent, const std::string& settingsFile);

}  // namespace marketly

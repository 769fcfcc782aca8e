/*
 * Runs the update check as one blocking sequence: read the address from the settings, ask the
 * user, download a small text, parse it, and compare its version with the program's own. An empty
 * address or a refusal ends the command before any connection is made. Download and parse failures
 * are raised as exceptions and are not caught here, so the caller has to deal with them.
 */
#include "app/frame/update_check.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#include "app/core/string_helpers.h"
#include "app/widgets/prompter.h"
#include "app/widgets/qt_text.h"
#include "platform/base/exceptions.h"
#include "platform/settings/ini_file.h"
#include "platform/text/ascii_text.h"

namespace marketly {

namespace {

// Splits at the dots and yields one number per part, so "2.10" gives 2 and 10. The loop runs while
// start is at most the size, which makes an empty text or a trailing dot yield a final 0: "2."
// gives 2 and 0.
std::vector<long long> VersionParts(std::string_view version) {
    std::vector<long long> parts;
    size_t start = 0;
    while (start <= version.size()) {
        size_t end = version.find('.', start);
        if (end == std::string_view::npos) end = version.size();
        long long value = 0;
        bool number = end > start;
        for (size_t i = start; i < end && number; ++i) {
            if (version[i] < '0' || version[i] > '9') {
                // One foreign character voids the whole part: "10b" counts as 0, not 10.
                number = false;
            } else if (value < 1000000000) {
                // Digits stop being added once the value reaches 1000000000, so a part stays below
                // ten thousand million and cannot overflow.
                value = value * 10 + (version[i] - '0');
            }
        }
        parts.push_back(number ? value : 0);
        start = end + 1;
    }
    return parts;
}

}  // namespace

TUpdateInfo ParseUpdateInfo(const QByteArray& text) {
    TUpdateInfo info;
    for (const QByteArray& rawLine : text.split('\n')) {
        const std::string line = TrimText(rawLine.toStdString());
        if (line.empty() || line[0] == ';' || line[0] == '[') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Only the first equals sign separates key from value, so a download address may contain
        // further ones. When a key is repeated, the last line wins.
        const std::string key = TrimText(std::string_view(line).substr(0, equals));
        const std::string value = TrimText(std::string_view(line).substr(equals + 1));
        if (platform::EqualsIgnoringAsciiCase(key, "Version")) info.version = value;
        if (platform::EqualsIgnoringAsciiCase(key, "Date")) info.date = value;
        if (platform::EqualsIgnoringAsciiCase(key, "Download")) info.download = value;
    }
    if (info.version.empty()) throw platform::Exception("The update information holds no version");
    return info;
}

int CompareVersions(std::string_view a, std::string_view b) {
    std::vector<long long> left = VersionParts(a);
    std::vector<long long> right = VersionParts(b);
    // The shorter version is padded with zeros, so "2" equals "2.0", while "2.0.1" against "2.0"
    // compares 1 with 0 and is newer.
    const size_t count = std::max(left.size(), right.size());
    left.resize(count, 0);
    right.resize(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

QByteArray FetchUpdateInfo(const QUrl& address, int timeoutMs) {
    QNetworkAccessManager network;
    QNetworkRequest request(address);
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer timeout restarts whenever data moves; this timer limits the whole wait, even
    // for a reply that keeps trickling in.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // User input is held back while waiting, so no other command can be started from inside this
    // nested loop.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    const auto fail = [&](const QString& reason) {
        throw platform::Exception("Cannot read the update information at " +
                                  FromQt(address.toDisplayString()) + ": " + FromQt(reason));
    };
    // Still unfinished here means the timer ended the loop. The lambda always throws, so control
    // never passes a call to it.
    if (!reply->isFinished()) {
        reply->abort();
        fail(QStringLiteral("no answer"));
    }
    if (reply->error() != QNetworkReply::NoError) fail(reply->errorString());
    return reply->readAll();
}

void RunUpdateCheck(QWidget* parent, const std::string& settingsFile) {
    std::string address;
    {
        platform::TIniFile ini(settingsFile);
        address = TrimText(ini.ReadString("Update", "Address", ""));
    }
    if (address.empty()) {
        Prompter().Information(parent,
                               QStringLiteral("This copy of Marketly has no place to look for updates, "
                                              "so it cannot check for a newer version. This is "
                                              "version %1.")
                                   .arg(kProgramVersion));
        return;
    }
    // Fills in a missing scheme, so an address typed as a bare host name still works.
    const QUrl url = QUrl::fromUserInput(ToQt(address));
    if (Prompter().Question(parent, QStringLiteral("Connect to %1 to check for a newer version of Marketly?")
                                        .arg(url.toDisplayString())) != TPrompter::TAnswer::Yes) {
        return;
    }
    const TUpdateInfo info = ParseUpdateInfo(FetchUpdateInfo(url));
    // An offered version older than this one also counts as up to date.
    if (CompareVersions(info.version, kProgramVersion) <= 0) {
        Prompter().Information(parent, QStringLiteral("Marketly %1 is up to date.").arg(kProgramVersion));
        return;
    }
    QString offer = QStringLiteral("Marketly %1").arg(ToQt(info.version));
    if (!info.date.empty()) offer += QStringLiteral(" of %1").arg(ToQt(info.date));
    offer += QStringLiteral(" is available; this is version %1.").arg(kProgramVersion);
    // Without a download address there is nothing to open, so the offer is only shown, not asked.
    if (info.download.empty()) {
        Prompter().Information(parent, offer);
        return;
    }
    offer += QStringLiteral("\nOpen %1 to get it?").arg(ToQt(info.download));
    if (Prompter().Question(parent, offer) == TPrompter::TAnswer::Yes) {
        QDesktopServices::openUrl(QUrl::fromUserInput(ToQt(info.download)));
    }
}

}  // namespace marketly

// The PDF tools the printing tests read their output with (poppler-utils:
// pdfinfo, pdftotext, pdftoppm). A test that needs one skips when it is
// missing.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace marketly::test {

inline bool HavePdfTools() {
    for (const char* tool : {"pdfinfo", "pdftotext", "pdftoppm"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) return false;
    }
    return true;
}

#define SKIP_WITHOUT_PDF_TOOLS()           \
    if (!::marketly::test::HavePdfTools()) \
    GTEST_SKIP() << "pdfinfo, pdftotext and pdftoppm (Debian package poppler-utils) are not installed"

// Standard output of the tool; fails the test when it does not end well.
inline QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline int PdfPageCount(const QString& pdf) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(RunTool(QStringLiteral("pdfinfo"), {pdf}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text of one page (from 1), laid out as on the page.
inline QString PdfPageText(const QString& pdf, int page) {
    return RunTool(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                    QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
}

// True when the text holds the words of the line in order, whatever the blanks between them.
inline bool HoldsLine(const QString& text, const QString& line) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words) word = QRegularExpression::escape(word);
    return text.contains(QRegularExpression(words.join(QStringLiteral("\\s+"))));
}

// The left edge, in points, of the first word of page 1 that equals the text; -1 when none does.
inline double WordLeft(const QString& pdf, const QString& word) {
    const QString boxes = RunTool(QStringLiteral("pdftotext"),
                                  {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                   QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    const QRegularExpression box(QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (const QRegularExpressionMatch& m : box.globalMatch(boxes)) {
        if (m.captured(2) == word) return m.captured(1).toDouble();
    }
    return -1;
}

}  // namespace marketly::test

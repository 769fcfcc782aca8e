/*
 * Tries the listed programs in order and launches one detached, so that it can outlive this
 * program.
 */
#include "app/frame/calculator.h"

#include <QProcess>
#include <QStandardPaths>

namespace marketly {

const QStringList kCalculatorPrograms = {QStringLiteral("gnome-calculator"), QStringLiteral("kcalc"),
                                         QStringLiteral("galculator"), QStringLiteral("xcalc")};

QString CalculatorProblemText() {
    return QStringLiteral(
        "There is a problem executing Calculator.\n"
        "Install a calculator program (gnome-calculator, kcalc, galculator or xcalc) with your "
        "system's software manager.");
}

bool StartCalculator() {
    for (const QString& program : kCalculatorPrograms) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) continue;
        // A program found but failing to start does not end the search; the next is tried.
        if (QProcess::startDetached(path, {})) return true;
    }
    return false;
}

}  // namespace marketly

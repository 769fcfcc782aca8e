// The desktop calculator the Calculator command starts: the first of
// gnome-calculator, kcalc, galculator and xcalc found on PATH, started apart
// from the program.
#pragma once

#include <QString>
#include <QStringList>

namespace marketly {

// The programs tried, in order.
extern const QStringList kCalculatorPrograms;

// The message shown when no calculator can be started.
QString CalculatorProblemText();

// Starts the first calculator found on PATH; false when none is there or
// none could be started.
bool StartCalculator();

}  // namespace marketly

#pragma once
#include <QString>
#include <QVariant>

// Values as text, the way the operator's regional settings show them.
namespace valuetext {

// The shortest text of at most 15 significant digits: no thousands separator, no trailing zeros,
// "E" notation when the magnitude is below 0.0001 or has more than 15 integer digits (1E-6, 1E20).
QString FloatToStrGeneral(double value, QChar decimalPoint);

QString ToText(const QVariant& value);
qint64 ToInteger(const QVariant& value);  // raises EDatabaseError for a text that is not a whole number
double ToFloat(const QVariant& value);    // null: 0; raises for a text that is not a number

} // namespace valuetext

/*
 * Variants holding database values are turned into display text, whole numbers or doubles. Each
 * conversion settles null first, then the types that need their own rule, and leaves the rest to
 * Qt, where the numeric ones throw if Qt cannot convert. TNumeric is compared by meta type after
 * the switch, because a registered type has no constant to use as a case.
 */
#include "ValueText.h"

#include "Errors.h"
#include "SqlTypes.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <cstdio>

namespace valuetext {

// Rounding is left to snprintf; the digits and exponent are then taken apart and the point is
// placed by hand. 1234.5 prints as 1.23450000000000e+03, giving digits 12345 and exponent 3, so
// four digits go before the point: 1234.5.
QString FloatToStrGeneral(double value, QChar decimalPoint)
{
    // Negative zero also compares equal to 0, so it never shows a sign.
    if (value == 0)
        return QStringLiteral("0");
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14e", value);  // "-d.dddddddddddddde+XX": 15 significant digits
    const QByteArray text(buffer);
    const bool negative = text.startsWith('-');
    const qsizetype e = text.indexOf('e');
    QByteArray digits = text.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.remove(1, 1);  // the point
    const int exponent = text.mid(e + 1).toInt();
    // 100 is left with the single digit 1 and exponent 2; the integer branch below pads it back to
    // 100.
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);

    QString out;
    // The exponent is the one after rounding: 999999999999999.9 rounds up to 1.00000000000000e+15
    // and comes out as 1E15.
    if (exponent < -4 || exponent > 14) {
        out = QString::fromLatin1(digits.left(1));
        if (digits.size() > 1)
            out += decimalPoint + QString::fromLatin1(digits.mid(1));
        out += u'E' + QString::number(exponent);
    } else if (exponent >= 0) {
        QByteArray integer = digits.left(exponent + 1);
        while (integer.size() < exponent + 1)
            integer += '0';
        out = QString::fromLatin1(integer);
        if (digits.size() > exponent + 1)
            out += decimalPoint + QString::fromLatin1(digits.mid(exponent + 1));
    } else {
        // 0.00125 has digits 125 and exponent -3, so two zeros go between the point and the
        // digits.
        out = u'0' + QString(decimalPoint) + QString(-exponent - 1, u'0') + QString::fromLatin1(digits);
    }
    return negative ? u'-' + out : out;
}

QString ToText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        return FloatToStrGeneral(value.toDouble(), QLocale().decimalPoint().at(0));
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        QString text = QLocale().toString(dt.date(), QLocale::ShortFormat);
        // Midnight counts as a date without a time. Half a second past it does not, and shows as
        // 00:00:00.
        if (dt.time() != QTime(0, 0))
            text += u' ' + dt.time().toString(QStringLiteral("HH:mm:ss"));
        return text;
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        break;
    }
    // ToString writes a point, which is swapped for the locale's decimal sign.
    if (value.metaType() == QMetaType::fromType<TNumeric>())
        return value.value<TNumeric>().ToString().replace(u'.', QLocale().decimalPoint());
    return value.toString();
}

// Floating and TNumeric values are rounded, 2.5 to 3, while text must be a whole number: " 42 " is
// accepted, "2.5" and empty text throw.
qint64 ToInteger(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return qRound64(value.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        const qint64 v = value.toString().trimmed().toLongLong(&ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(value.toString()));
        return v;
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<TNumeric>())
        return qRound64(value.value<TNumeric>().ToDouble());
    bool ok = false;
    const qint64 v = value.toLongLong(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(ToText(value)));
    return v;
}

double ToFloat(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // The locale's reading wins and the C form is tried only if it fails. Where the comma is
        // the decimal sign and the point groups thousands, "1,5" gives 1.5 and "1.500" gives 1500.
        double v = QLocale().toDouble(text, &ok);
        if (!ok)
            v = QLocale::c().toDouble(text, &ok);
        if (!ok)
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(value.toString()));
        return v;
    }
    if (value.metaType() == QMetaType::fromType<TNumeric>())
        return value.value<TNumeric>().ToDouble();
    bool ok = false;
    const double v = value.toDouble(&ok);
    // The message uses ToText, so the value appears as it would be displayed.
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value").arg(ToText(value)));
    return v;
}

} // namespace valuetext

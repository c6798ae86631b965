#include "SqlTypes.h"

namespace {

// A QVariant holding a TNumeric converts to double and to text like the other numbers.
const bool kNumericConverters = [] {
    QMetaType::registerConverter<TNumeric, double>(&TNumeric::ToDouble);
    QMetaType::registerConverter<TNumeric, QString>(&TNumeric::ToString);
    return true;
}();

qint64 Pow10(int n)
{
    qint64 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

} // namespace

double TNumeric::ToDouble() const
{
    return static_cast<double>(Value) / static_cast<double>(Pow10(-Scale));
}

QString TNumeric::ToString() const
{
    if (Scale >= 0)
        return QString::number(Value);
    const bool negative = Value < 0;
    // Work on the magnitude as unsigned so that the lowest int64 survives.
    const quint64 magnitude = negative ? quint64(0) - static_cast<quint64>(Value) : static_cast<quint64>(Value);
    QString digits = QString::number(magnitude);
    const int decimals = -Scale;
    if (digits.size() <= decimals)
        digits = QString(decimals - digits.size() + 1, u'0') + digits;
    digits.insert(digits.size() - decimals, u'.');
    return negative ? u'-' + digits : digits;
}

/*
 * Turns a JSON value into model text, printing whole-number doubles without a fraction or
 * exponent.
 */
#include "VelJsonModel.h"

#include <cmath>

QString VelJsonModel::textValue(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Double) {
        const double number = value.toDouble();
        // Below 9e15 every whole double fits a qint64 exactly: 17.0 gives "17".
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return value.toString();
}

// This file declares the number, date and text conversions that the program shares.
#pragma once

#include <cstdint>
#include <optional>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include "core/MeterRegisters.h"

namespace tr {

// Reads the number at the start of a typed or listed text. Blanks, tabs and
// line feeds are skipped anywhere; then an optional sign, digits, one decimal
// point and an exponent (E or D), or a hexadecimal (&H) or octal (&O) number.
// Reading stops at the first character that cannot continue the number; a text
// without a number gives 0. A number too large for a double gives nullopt.
std::optional<double> leadingNumber(const QString& text);
// Whether the text starts with a number by those rules at all (an empty text,
// letters or digits of other scripts do not), so that "no number" can be told
// from 0.
bool startsWithNumber(const QString& text);

// Nearest whole number, halves to the even neighbour; nullopt when the result
// does not fit the target width (or the input is not finite).
std::optional<int32_t> roundToInt32(double v);
std::optional<int16_t> roundToInt16(double v);
double roundHalfEven(double v);

// Dates are whole days since day zero, 1899-12-30 (Julian day 2415019),
// times of day fractions of a day.
constexpr QDate DayZero = QDate::fromJulianDay(2415019);
constexpr int SecondsPerDay = 86400;
double dayCount(const QDate& date);
double timeOfDay(const QTime& time); // truncated to whole seconds
QDate dateFromDayCount(double days);
// A day count plus its fraction as a local date and time, to the nearest second.
QDateTime dateTimeFromDayCount(double t);

// A record's date and time as the chart's dialogs and printed page write
// it, e.g. 2026-12-22 14:30:00, and as their time inputs take it.
inline constexpr char RecordTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
QString recordTimeText(const QDateTime& t);

// Text forms: a value whose time part is zero shows as a date only, one whose
// date part is zero as a time of day only, anything else as both.
QString dateTimeText(double value);
QString clockDateText(const QDate& date); // month-day-year, e.g. 03-12-2001
QString clockTimeText(const QTime& time); // 24-hour, e.g. 14:05:09

// A single-precision value in general number format: up to seven significant
// digits, no trailing zeros.
QString singleText(float v);

// The text that shows a holding register's value decoded: a code's meaning, a
// number, or nullopt when the value is no code that has a text (the field then
// keeps what it showed).
std::optional<QString> parameterText(HoldingRegister reg, int32_t value);

} // namespace tr

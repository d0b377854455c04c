// This file implements the number, date and text conversions.
#include "core/Numbers.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <QCoreApplication>
#include <QStringList>

namespace tr {

namespace {

// A carriage return or a no-break space does not count as blank, so it stays in the text and ends
// a number there.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

// Gives -1 for a character that is no digit of the base, which ends the caller's loop: '9' is
// worth 9 and so gives -1 in base 8, while 'f' gives 15 in base 16.
int digitValue(QChar c, int base)
{
    int d = -1;
    if (c >= u'0' && c <= u'9')
        d = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        d = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        d = c.unicode() - u'A' + 10;
    return d < base ? d : -1;
}

// Turns the infinity that a long run of hexadecimal digits can reach into nullopt, the answer for
// a number too large.
std::optional<double> finiteOrNothing(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

std::optional<double> leadingNumber(const QString& text)
{
    // The blanks go first, so that the steps below can look ahead by index alone: "1 2 . 5" reads
    // as 12.5.
    QString s;
    s.reserve(text.size());
    for (QChar c : text)
        if (!isBlank(c))
            s.append(c);

    const qsizetype n = s.size();
    qsizetype i = 0;

    // &H and &O numbers: digits of the base, as many as follow.
    if (n >= 2 && s[0] == u'&') {
        const QChar kind = s[1].toUpper();
        const int base = kind == u'H' ? 16 : kind == u'O' ? 8 : 0;
        if (base == 0)
            return 0.0;
        double v = 0;
        for (i = 2; i < n; ++i) {
            const int d = digitValue(s[i], base);
            if (d < 0)
                break;
            // "&H1F" gives 1 * 16 + 15 = 31. As v is a double, a long run loses its low digits
            // instead of wrapping round.
            v = v * base + d;
        }
        return finiteOrNothing(v);
    }

    // Decimal: collect the longest run that forms a number, then convert it
    // with the C library so that the result is correctly rounded.
    std::string run;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        run += char(s[i++].unicode());
    bool digits = false;
    while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
        run += char(s[i++].unicode());
        digits = true;
    }
    if (i < n && s[i] == u'.') {
        run += '.';
        ++i;
        while (i < n && s[i].unicode() < 128 && s[i].isDigit()) {
            run += char(s[i++].unicode());
            digits = true;
        }
    }
    // A lone sign or point ends here, so run holds at least one digit when it is converted below.
    if (!digits)
        return 0.0;
    // The exponent is gathered apart and joined only if it has digits: "2D3" becomes "2e3" and
    // gives 2000, while "2E+" stays 2. D is written as e because from_chars knows no D.
    if (i < n && (s[i].toUpper() == u'E' || s[i].toUpper() == u'D')) {
        qsizetype j = i + 1;
        std::string exp = "e";
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            exp += char(s[j++].unicode());
        bool expDigits = false;
        while (j < n && s[j].unicode() < 128 && s[j].isDigit()) {
            exp += char(s[j++].unicode());
            expDigits = true;
        }
        if (expDigits)
            run += exp;
    }
    // from_chars ignores the locale, which QCoreApplication sets from the
    // environment; it takes no leading plus sign.
    const char* first = run.data();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, run.data() + run.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too large fails; too small is simply zero.
        const bool huge = run.find("e-") == std::string::npos;
        // "1e400" has no "e-" and gives nullopt; "1e-400" has one and gives 0.
        if (huge)
            return std::nullopt;
        return 0.0;
    }
    if (ec != std::errc())
        return 0.0;
    return finiteOrNothing(v);
}

// Repeats the blank, sign and prefix rules of leadingNumber without converting, so the two must
// change together. "&H" with no digit after it is false here, where leadingNumber gives 0.
bool startsWithNumber(const QString& text)
{
    QString s;
    for (QChar c : text)
        if (!isBlank(c))
            s.append(c);
    const qsizetype n = s.size();
    if (n >= 2 && s[0] == u'&') {
        const QChar kind = s[1].toUpper();
        const int base = kind == u'H' ? 16 : kind == u'O' ? 8 : 0;
        return base && n >= 3 && digitValue(s[2], base) >= 0;
    }
    qsizetype i = 0;
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    auto asciiDigit = [&](qsizetype k) { return k < n && s[k].unicode() < 128 && s[k].isDigit(); };
    return asciiDigit(i) || (i < n && s[i] == u'.' && asciiDigit(i + 1));
}

double roundHalfEven(double v)
{
    // nearbyint honours the rounding mode, which is round-to-nearest-even
    // unless someone changed it; make sure of it.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(v);
    // The rounding mode belongs to the whole thread, so the caller's own is put back.
    if (saved != FE_TONEAREST)
        std::fesetround(saved);
    return r;
}

std::optional<int32_t> roundToInt32(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double r = roundHalfEven(v);
    // The range is tested after rounding, and a double holds both limits exactly: 2147483647.4
    // fits, 2147483647.5 rounds to 2147483648 and does not.
    if (r < double(std::numeric_limits<int32_t>::min()) ||
        r > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(r);
}

std::optional<int16_t> roundToInt16(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double r = roundHalfEven(v);
    // Halves go to the even side, so -32768.5 becomes -32768 and fits, while 32767.5 becomes 32768
    // and does not.
    if (r < -32768.0 || r > 32767.0)
        return std::nullopt;
    return int16_t(r);
}

double dayCount(const QDate& date)
{
    return double(DayZero.daysTo(date));
}

double timeOfDay(const QTime& time)
{
    // The integer division drops the milliseconds before the fraction is made: 12:00:00.999 gives
    // 43200 / 86400 = 0.5.
    return double(time.msecsSinceStartOfDay() / 1000) / SecondsPerDay;
}

QDate dateFromDayCount(double days)
{
    // floor and not a cast, which would round towards zero: -0.25 belongs to day -1, 1899-12-29.
    return DayZero.addDays(qint64(std::floor(days)));
}

QDateTime dateTimeFromDayCount(double t)
{
    const double day = std::floor(t);
    // Few times of day are exact as a fraction in a double; rounding to whole seconds keeps one
    // from coming out a second early.
    return QDateTime(dateFromDayCount(day), QTime(0, 0))
        .addSecs(qint64(std::llround((t - day) * SecondsPerDay)));
}

QString recordTimeText(const QDateTime& t)
{
    return t.toString(QLatin1String(RecordTimeFormat));
}

static QString timeText(double fraction)
{
    qint64 secs = std::llround(fraction * SecondsPerDay);
    // % keeps the sign of its left side, hence the second step: -0.25 gives -21600, then 64800,
    // which is 18:00:00.
    secs = ((secs % SecondsPerDay) + SecondsPerDay) % SecondsPerDay;
    return QTime(0, 0).addSecs(int(secs)).toString(QStringLiteral("HH:mm:ss"));
}

QString dateTimeText(double value)
{
    if (!std::isfinite(value))
        return QString();
    const double day = std::floor(value);
    double frac = value - day;
    // A time a hair below the next whole second still belongs to that second.
    if (std::llround(frac * SecondsPerDay) >= SecondsPerDay)
        frac = 0;
    const QString date = dateFromDayCount(day).toString(QStringLiteral("yyyy/MM/dd"));
    // Tested before the empty time part, so that 0 shows as "00:00:00" and not as a date. 2.5
    // passes both tests and gives "1900/01/01 12:00:00".
    if (day == 0)
        return timeText(frac);
    if (frac == 0)
        return date;
    return date + u' ' + timeText(frac);
}

QString clockDateText(const QDate& date)
{
    return date.toString(QStringLiteral("MM-dd-yyyy"));
}

QString clockTimeText(const QTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString singleText(float v)
{
    // Negative zero compares equal to 0 too, and so loses its sign here.
    if (v == 0)
        return QStringLiteral("0");
    // 12345678 comes out as "1.234568e+07", and the next step makes the e a capital.
    QString s = QString::number(double(v), 'g', 7);
    s.replace(u'e', u'E');
    return s;
}

std::optional<QString> parameterText(HoldingRegister reg, int32_t v)
{
    switch (reg) {
    case HoldingRegister::InputType:
        if (v == int32_t(InputType::AcVoltage))
            return QStringLiteral("AC 500V");
        if (v == int32_t(InputType::AcCurrent))
            return QStringLiteral("AC 5A");
        return std::nullopt;
    case HoldingRegister::OutputType:
        if (v == int32_t(OutputType::FromZero))
            return QStringLiteral("0-5V,0-10V,0-20MA,0-10MA");
        if (v == int32_t(OutputType::OffsetZero))
            return QStringLiteral("1-5V,2-10V,4-20MA");
        return std::nullopt;
    case HoldingRegister::Baud:
        // The check keeps the index inside the list; the texts must stand in the order of the
        // codes.
        if (v >= 0 && v < BaudCodeCount)
            return QStringList{QStringLiteral("4800BPS"), QStringLiteral("9600BPS"),
                               QStringLiteral("19200BPS")}[v];
        return std::nullopt;
    case HoldingRegister::Parity:
        if (v >= 0 && v < ParityCodeCount)
            return QStringList{QCoreApplication::translate("tr::ParameterText", "无校验"),
                               QCoreApplication::translate("tr::ParameterText", "奇校验"),
                               QCoreApplication::translate("tr::ParameterText", "偶校验")}[v];
        return std::nullopt;
    case HoldingRegister::DecimalPoint: {
        // Patterns "0000", "000.0", "00.00", "0.000": v decimals, whole part
        // padded to 4 - v digits. The meter's code 4 has no pattern here.
        if (v < 0 || v >= MaxDecimals)
            return std::nullopt;
        const int decimals = v;
        const int whole = 4 - v;
        // For v = 2 this is "2.00": one whole digit where two are wanted, so "02.00". For v = 0
        // there is no point, the whole text counts as whole digits, and the result is "0000".
        QString s = QString::number(double(v), 'f', decimals);
        const qsizetype point = s.indexOf(u'.');
        const qsizetype wholeDigits = point < 0 ? s.size() : point;
        if (wholeDigits < whole)
            s.prepend(QString(whole - wholeDigits, u'0'));
        return s;
    }
    default:
        // A register without codes shows its plain number. A HoldingRegister cast from a number
        // outside 1..16 reaches this test as well and gets nullopt.
        if (isHoldingSlot(slotOf(reg)))
            return QString::number(v);
        return std::nullopt;
    }
}

} // namespace tr

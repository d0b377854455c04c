// This file implements the CSV and JSON Lines forms of the exported rows.
#include "export/RecordWriter.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tr {

// Turns header names and typed cells into text appended to the caller's buffer. The factory picks
// one writer per format; both share the number formatting, while text goes through the escaping of
// its own format. CSV keeps nothing between calls, but JSON Lines prepares its keys from the
// header and repeats them on each row, so the header call must come before the rows.
void appendCsvField(std::string& out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        // An inner quote is written twice: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendJsonString(std::string& out, std::string_view text)
{
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // pass the control-character test and index Hex below its start.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 15];
            } else {
                out += ch; // UTF-8 passes as it is
            }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value)
{
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room.
    char buf[32];
    std::to_chars_result r;
    // A double beyond the float range has no float to compare with.
    const bool fitsFloat =
        !std::isfinite(value) || std::fabs(value) <= double(std::numeric_limits<float>::max());
    // 0.1f is held as 0.10000000149011612, survives the trip through float and prints as 0.1. A
    // NaN equals nothing, itself included, so it takes the double branch.
    if (fitsFloat && double(float(value)) == value)
        r = std::to_chars(buf, buf + sizeof buf, float(value));
    else
        r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

namespace {

class CsvWriter : public RecordWriter {
public:
    void writeHeader(std::string& out, const std::vector<std::string>& names) override
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (i)
                out += ',';
            appendCsvField(out, names[i]);
        }
        out += "\r\n";
    }

    void writeRow(std::string& out, std::span<const Cell> cells) override
    {
        bool first = true;
        for (const Cell& c : cells) {
            if (!first)
                out += ',';
            first = false;
            switch (c.kind) {
            // Null leaves nothing between the commas, the same as an empty text.
            case Cell::Kind::Null: break;
            case Cell::Kind::Number: appendNumber(out, c.number); break;
            case Cell::Kind::Boolean: out += c.boolean ? "true" : "false"; break;
            case Cell::Kind::Text: appendCsvField(out, c.text); break;
            }
        }
        out += "\r\n";
    }
};

class JsonLinesWriter : public RecordWriter {
public:
    // Leaves the buffer untouched, since the format has no header line; names a and b are kept as
    // {"a": and ,"b": for the rows.
    void writeHeader(std::string&, const std::vector<std::string>& names) override
    {
        // The keys, each with its colon and the separator before it, made once.
        m_keys.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            std::string key = i ? "," : "{";
            appendJsonString(key, names[i]);
            key += ':';
            m_keys.push_back(std::move(key));
        }
    }

    void writeRow(std::string& out, std::span<const Cell> cells) override
    {
        for (size_t i = 0; i < cells.size() && i < m_keys.size(); ++i) {
            const Cell& c = cells[i];
            out += m_keys[i];
            switch (c.kind) {
            case Cell::Kind::Null: out += "null"; break;
            case Cell::Kind::Number:
                // JSON has no infinities.
                if (std::isfinite(c.number))
                    appendNumber(out, c.number);
                else
                    out += "null";
                break;
            case Cell::Kind::Boolean: out += c.boolean ? "true" : "false"; break;
            case Cell::Kind::Text: appendJsonString(out, c.text); break;
            }
        }
        // With no keys the loop wrote no opening brace, so both braces come from here.
        out += m_keys.empty() ? "{}\n" : "}\n";
    }

private:
    std::vector<std::string> m_keys;
};

} // namespace

std::unique_ptr<RecordWriter> RecordWriter::create(ExportFormat format)
{
    if (format == ExportFormat::JsonLines)
        return std::make_unique<JsonLinesWriter>();
    return std::make_unique<CsvWriter>();
}

} // namespace tr

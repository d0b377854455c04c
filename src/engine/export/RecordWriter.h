// This file declares how exported rows become text: CSV after RFC 4180 or
// JSON Lines, both UTF-8.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/Cell.h"

namespace tr {

enum class ExportFormat {
    Csv,       // a header row, then one row per record; CRLF line ends
    JsonLines, // one JSON object per record and line, keys as the CSV header
};

// The field as RFC 4180 wants it: quoted, with its quotes doubled, when it
// holds a comma, a quote, a carriage return or a line feed; as it is otherwise.
void appendCsvField(std::string& out, std::string_view field);

// A JSON string literal: quotes, backslashes and control characters escaped.
void appendJsonString(std::string& out, std::string_view text);

// A stored reading in the shortest text that reads back to the same value: as
// a single-precision float when the value is one (every reading the program
// stores), else as a double. 2205 is "2205", 0.1f is "0.1". Infinities are
// "inf" and "-inf".
void appendNumber(std::string& out, double value);

// Writes the header (if the format has one) and then each row into a text
// buffer; the caller moves the buffer to its output.
class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    virtual void writeHeader(std::string& out, const std::vector<std::string>& names) = 0;
    // One cell per name, in the header's order.
    virtual void writeRow(std::string& out, std::span<const Cell> cells) = 0;

    static std::unique_ptr<RecordWriter> create(ExportFormat format);
};

} // namespace tr

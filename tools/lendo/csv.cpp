#include "csv.h"

namespace lendo {

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    out += "\r\n";
    return out;
}

CsvResult parse_csv(std::string_view in) {
    CsvResult res;
    size_t i = 0;
    int line = 1;
    while (i < in.size()) {
        CsvRow row;
        row.line = line;
        std::string field;
        bool end_of_record = false;
        while (!end_of_record) {
            field.clear();
            if (i < in.size() && in[i] == '"') {
                ++i;
                bool closed = false;
                while (i < in.size()) {
                    const char c = in[i++];
                    if (c == '"') {
                        if (i < in.size() && in[i] == '"') {
                            field += '"';
                            ++i;
                        } else {
                            closed = true;
                            break;
                        }
                    } else {
                        if (c == '\n') ++line;
                        field += c;
                    }
                }
                if (!closed) {
                    res.error_line = row.line;
                    res.error = "a quoted field is not closed";
                    return res;
                }
                if (i < in.size() && in[i] != ',' && in[i] != '\r' && in[i] != '\n') {
                    res.error_line = line;
                    res.error = "text after the closing quote of a field";
                    return res;
                }
            } else {
                while (i < in.size() && in[i] != ',' && in[i] != '\r' && in[i] != '\n') {
                    if (in[i] == '"') {
                        res.error_line = line;
                        res.error = "a quote inside an unquoted field";
                        return res;
                    }
                    field += in[i++];
                }
            }
            row.fields.push_back(field);
            if (i >= in.size()) {
                end_of_record = true;
            } else if (in[i] == ',') {
                ++i;
            } else {
                if (in[i] == '\r') ++i;
                if (i < in.size() && in[i] == '\n') ++i;
                ++line;
                end_of_record = true;
            }
        }
        // A blank line is no record.
        if (!(row.fields.size() == 1 && row.fields[0].empty())) res.rows.push_back(std::move(row));
    }
    return res;
}

}  // namespace lendo

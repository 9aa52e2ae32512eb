// Fuzz target for the CSV reader of lendo import: the input is a CSV file,
// read one record at a time as import reads it. Nothing may crash or hang;
// no record is longer than the reader's limit; and every record read,
// written again as export writes it, reads back as the same fields. (The
// rows' checks, and the JSON reading: fuzz_import_rows.)
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "export_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    lendo::MemorySource src(input);
    lendo::CsvReader reader(src);
    lendo::CsvRow row;
    int records = 0;
    for (;;) {
        const lendo::CsvReader::Status s = reader.next(row);
        if (s != lendo::CsvReader::Status::kRecord) break;
        if (++records > static_cast<int>(size) + 1) ::abort();  // more records than bytes: a reader that loops
        size_t bytes = 0;
        for (const std::string& f : row.fields) bytes += f.size();
        if (bytes > lendo::CsvReader::kMaxLine) ::abort();  // a record past the limit was handed out
        // Written as export writes a record (after a record number, as its
        // rows start), it reads back as the same fields.
        std::vector<std::string> written{"1"};
        written.insert(written.end(), row.fields.begin(), row.fields.end());
        const lendo::CsvResult again = lendo::parse_csv(lendo::csv_record(written));
        if (again.error_line != 0 || again.rows.size() != 1 || again.rows[0].fields != written) ::abort();
    }
    return 0;
}

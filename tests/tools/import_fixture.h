// What the tests of lendo import share beside the folder of loan files: an
// input handed through a pipe, and an import failed at each call that
// changes a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "lendo_fixture.h"
#include "support/platform/fault_files.h"

namespace lendo::test {

class ImportFixture : public LendoFixture {
protected:
    std::string folder() { return dir.path(); }

    // lendo import of text written into a FIFO by another thread, as a
    // shell's pipe or process substitution hands it over.
    Result import_through_fifo(const std::string& text) {
        const std::string fifo = dir.file("in.fifo");
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
                ::close(fd);
            }
        });
        const Result r = lendo({"import", fifo, folder()});
        writer.join();
        return r;
    }

    // lendo import of input with the disk full at each call that writes,
    // creates or flushes, one run a call, until a run meets no such call:
    // each failed run exits 2 saying every one of `says` and leaves the
    // folder's files as they were; the last imports whole. The number of
    // failed runs.
    int import_with_the_disk_full_at_each_change(const std::string& input, const std::vector<std::string>& says) {
        using vm::platform::FaultFileService;
        constexpr unsigned kChanging = FaultFileService::kWrite | FaultFileService::kCreate | FaultFileService::kCommit;
        const auto dat = vm::test::read_file(dir.file("LENDO.DAT")), key = vm::test::read_file(dir.file("LENDO.K01"));
        int errors = 0;
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(numbered("disk full at call ", static_cast<long>(k)));
            FaultFileService faults(quick);
            faults.fail_at(k, kChanging, ENOSPC);
            vm::platform::set_files(&faults);
            const Result r = lendo({"import", input, folder()});
            vm::platform::set_files(nullptr);
            if (!faults.fired()) {
                EXPECT_EQ(r.code, 0) << r.err;  // past the last call: the import whole
                break;
            }
            ++errors;
            EXPECT_EQ(r.code, 2);
            for (const std::string& text : says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
            EXPECT_EQ(vm::test::read_file(dir.file("LENDO.DAT")), dat);
            EXPECT_EQ(vm::test::read_file(dir.file("LENDO.K01")), key);
            EXPECT_FALSE(vm::test::file_exists(dir.file("LENDO.NEW")));
            if (::testing::Test::HasFailure()) break;
        }
        return errors;
    }
};

}  // namespace lendo::test

#include "gui/invoice_export.hpp"

#include "config/utf8_text.hpp"
#include "gui/configuration.hpp"
#include "invoice/file_naming.hpp"
#include "invoice/render.hpp"
#include "support/quoted.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

namespace ferndocket {
namespace {

std::string os_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string quoted_path(const std::filesystem::path& path) {
    return quoted_bytes(path.native());
}

// The operating system would end the path at the NUL and act on a different one (a path the
// numbering finds taken for every number, or a directory outside the base path).
constexpr std::string_view kNulInPath = "the path contains a NUL character";

bool contains_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

// Whether the path names an existing directory, following symbolic links; nothing there, or
// anything that is not a directory, leaves the name free. Any other failure of the lookup is
// returned as its reason, so that the numbering does not go on past a path it cannot see.
Expected<bool, std::string> is_existing_directory(const std::filesystem::path& path) {
    if (contains_nul(path)) return Unexpected(std::string(kNulInPath));
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
    const int error = errno;
    if (error == ENOENT) return false;
    return Unexpected(os_error_text(error));
}

// Exactly one new level (0777 before the umask); the reason of the failure otherwise.
std::optional<std::string> make_directory(const std::filesystem::path& path) {
    if (contains_nul(path)) return std::string(kNulInPath);
    if (::mkdir(path.c_str(), 0777) != 0) return os_error_text(errno);
    return std::nullopt;
}

// Creates or truncates the file (0666 before the umask) and writes all of `text`; the reason of
// the first failure otherwise.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view text) {
    if (contains_nul(path)) return std::string(kNulInPath);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error_text(errno);
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return os_error_text(error);
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    // Some file systems report a failed write only here.
    if (::close(fd) != 0 && errno != EINTR) return os_error_text(errno);
    return std::nullopt;
}

// Writes the directory and the two files of one exported row; a failure ends the row with one
// line on `errors` and leaves what was written.
void write_export(const Invoice& invoice, const std::filesystem::path& directory,
                  std::ostream& errors) {
    const std::string xml_name = xrechnung_file_name(invoice);
    const auto xml_path = directory / xml_name;
    const auto metadata_path = directory / ".directory";

    // Both texts first, so that a template error leaves nothing behind.
    const std::pair<std::filesystem::path, Expected<std::string, TemplateError>> files[] = {
        {xml_path, render_invoice_xml(invoice)},
        {metadata_path, render_directory_file(invoice, xml_name)},
    };
    for (const auto& [path, text] : files) {
        if (!text) {
            errors << "Could not render the file " << quoted_path(path) << ": "
                   << text.error().message() << '\n';
            return;
        }
    }

    // Never the base path; fails when anything already has the name.
    if (const auto error = make_directory(directory)) {
        errors << "Could not create the export directory " << quoted_path(directory) << ": "
               << *error << '\n';
        return;
    }
    for (const auto& [path, text] : files) {
        if (const auto error = write_file(path, *text)) {
            errors << "Could not write the file " << quoted_path(path) << ": " << *error << '\n';
            return;
        }
    }
}

}  // namespace

Expected<Invoice, std::string> build_invoice(const ProtoInvoice& row, std::string number,
                                             PartyData seller, PartyData buyer,
                                             CivilDate issue_date) {
    // Only whole seconds count; the quotient keeps the digits the division gives it.
    const auto hours =
        Decimal::from_integer(row.duration.seconds).checked_div(Decimal::from_integer(3600));
    if (!hours) return Unexpected(std::string("its hours do not fit a decimal"));
    if (hours->is_zero()) {
        return Unexpected(
            std::string("its duration has no whole seconds, so it has no price per hour"));
    }
    const auto item_net_price = row.cost.checked_div(*hours);
    if (!item_net_price)
        return Unexpected(std::string("its price per hour does not fit a decimal"));

    Invoice invoice;
    invoice.number = std::move(number);
    invoice.issue_date = issue_date;
    invoice.invoicing_period =
        InvoicingPeriod{.start_date = row.range.first_day, .end_date = row.range.last_day};
    invoice.buyer_reference = row.description;
    invoice.buyer_accounting_reference = row.reference;
    invoice.seller = std::move(seller);
    invoice.buyer = std::move(buyer);
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = row.reference,
        .description = row.description,
        .hours = *hours,
        .cost = row.cost,
        .item_net_price = *item_net_price,
    });
    return invoice;
}

void export_proto_invoices(std::span<const ProtoInvoice> rows, const std::vector<int32_t>& row_list,
                           const std::filesystem::path& base_path, const PartyData& buyer,
                           const PartyData& seller, std::string_view user_name, CivilDate today,
                           std::ostream& errors) {
    for (const int32_t row_number : row_list) {
        if (row_number < 0 || static_cast<size_t>(row_number) >= rows.size()) continue;
        const ProtoInvoice& row = rows[static_cast<size_t>(row_number)];

        // The first number whose directory does not exist yet; the name holds date, seller,
        // reference and user as well, so numbering counts separately for each of them.
        std::optional<Expected<Invoice, std::string>> invoice;
        std::filesystem::path directory;
        std::optional<std::string> lookup_error;
        for (uint64_t candidate = 0;; ++candidate) {
            invoice.emplace(build_invoice(row, std::to_string(candidate), seller, buyer, today));
            if (!*invoice) break;
            directory = base_path / export_directory_name(**invoice, user_name);
            const auto taken = is_existing_directory(directory);
            if (!taken) {
                lookup_error = taken.error();
                break;
            }
            if (!*taken) break;
        }
        if (!*invoice) {
            errors << "Not exporting the proto invoice with the reference " << quoted(row.reference)
                   << ": " << invoice->error() << '\n';
            continue;
        }
        if (lookup_error) {
            errors << "Could not look up the export directory " << quoted_path(directory) << ": "
                   << *lookup_error << '\n';
            continue;
        }
        write_export(**invoice, directory, errors);
    }
}

Expected<std::string, std::string> read_user_name() {
    const char* value = std::getenv("USER");
    if (value == nullptr) return Unexpected(std::string("environment variable not found"));
    const std::string_view text(value);
    if (!is_valid_utf8(text)) {
        return Unexpected("environment variable was not valid unicode: " + quoted_bytes(text));
    }
    return std::string(text);
}

void export_rows(std::span<const ProtoInvoice> rows, const std::vector<int32_t>& row_list) {
    std::optional<ExportConfig> config;
    {
        std::shared_lock lock(CONFIG.lock);
        if (CONFIG.value && CONFIG.value->export_) config = CONFIG.value->export_;
    }

    auto user_name = read_user_name();
    if (!user_name) {
        std::cerr << "Writing in the xrdialog1-3 format requires the USER environment variable to "
                     "contain the username: "
                  << user_name.error() << '\n';
        // Leave at once: static destructors would run while the worker thread still reads
        // CONFIG. Flush what the program has written so far first.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(1);
    }

    // The page offers the export only when the configuration has an export section.
    if (!config) {
        std::cerr << "Cannot export: the configuration has no export section\n";
        return;
    }
    export_proto_invoices(rows, row_list, config->base_path, config->buyer, config->seller,
                          *user_name, local_today(), std::cerr);
}

}  // namespace ferndocket

/*
 * Builds the comma text of the address list and carries out the mail steps of closing.
 * runCloseReport gets a text and a yes or no from planCloseReport, stores the text in the caller's
 * settings and, on yes, passes them to the send callback. For the report, addressReportLine makes
 * a line of each row and commatext joins them.
 */
#include "engine/mailreport.h"

#include "engine/addressfile.h"
#include "platform/log.h"

namespace {

bool needsQuotes(std::string_view text) {
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if ((code >= 1 && code <= 32) || c == '"' || c == ',')
            return true;
    }
    return false;
}

// A text such as a "b" goes out as "a ""b""", while one made only of letters or of bytes above 127
// stays bare.
void appendPiece(std::string &out, std::string_view text) {
    if (!needsQuotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// The fallback is static so that the returned reference outlives the call.
const std::string &cell(const AddressRow &row, std::size_t index) {
    static const std::string empty;
    return index < row.cells.size() ? row.cells[index] : empty;
}

} // namespace

std::string commatext(const std::vector<std::string> &lines) {
    // A lone empty text would otherwise vanish; it is written as an empty quoted text.
    if (lines.size() == 1 && lines.front().empty())
        return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += ',';
        appendPiece(out, lines[i]);
    }
    return out;
}

std::string addressReportLine(const AddressRow &row) {
    return addressLogLine(row.caption, cell(row, 0), cell(row, 1), cell(row, 2));
}

std::vector<std::string> addressReport(const std::vector<AddressRow> &rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const auto &row : rows)
        lines.push_back(addressReportLine(row));
    return lines;
}

CloseReport planCloseReport(const Tmailsetting &settings, const std::vector<AddressRow> &rows) {
    CloseReport plan{settings.emailtext, false};
    if (settings.sendsetting == "all") {
        try {
            // The assignment happens only once the whole text is built, so an exception leaves the
            // text the plan started with.
            plan.emailtext = commatext(addressReport(rows));
        } catch (...) {
            tlog::caught(tlog::Category::engine, "the address report for the mail could not be made");
            // The close goes on with the email text as it was.
        }
    }
    plan.send = !(settings.sendsetting == "nothing" || settings.sendsetting.empty());
    return plan;
}

std::optional<std::string> runCloseReport(Tmailsetting &settings, const std::vector<AddressRow> &rows,
                                          const std::function<std::string(Tmailsetting)> &send) {
    CloseReport plan = planCloseReport(settings, rows);
    // Stored before the callback runs, because send gets a copy of settings and must find the new
    // text in it.
    settings.emailtext = std::move(plan.emailtext);
    if (!plan.send)
        return std::nullopt;
    return send(settings);
}

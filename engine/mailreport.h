#pragma once

// The mail report's texts and the decision made when the main window closes: the comma text,
// the address report and what the close path mails. Pure functions; nothing here touches the
// network, the settings file or a window.

#include "engine/u_header.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The texts joined by commas. A text is enclosed in double quotes, its double quotes doubled,
// when it holds a byte from 1 to 32, a double quote or a comma; other texts go in unchanged.
// One empty text gives "\"\""; an empty list gives an empty text.
std::string commatext(const std::vector<std::string> &lines);

// One row of the address list as the main window shows it: the entry text and its cells
// (TTL, Time(ms), Bytes). Cells the row lacks count as empty texts.
struct AddressRow {
    std::string caption;
    std::vector<std::string> cells;
};

// The report line of one row: the same line as the address log writes (addressLogLine).
std::string addressReportLine(const AddressRow &row);

// One report line per row, in list order.
std::vector<std::string> addressReport(const std::vector<AddressRow> &rows);

// What closing the main window does with the mail settings.
struct CloseReport {
    std::string emailtext; // the email text after the close path's composing step
    bool send = false;     // whether a mail goes out with it
};

// The close path's decision for `settings` (the global mail settings as they are at close) and
// the rows of the address list. With `sendsetting` exactly "all" the email text becomes the comma
// text of the address report (the previous text stays if composing it fails); every other value
// keeps the current email text, which already holds the last log saved with "select log" or what
// the settings dialog stored, whichever was written last. No mail for "nothing" or an empty
// setting; a mail for every other value, other letter cases included.
CloseReport planCloseReport(const Tmailsetting &settings, const std::vector<AddressRow> &rows);

// The close path's mail steps on `settings` (the global record): applies planCloseReport to its
// email text (in memory only), then, when a mail is to be sent, calls `send` with a copy and
// returns its result text for the "Notice" box. No mail: std::nullopt, and nothing is shown.
std::optional<std::string> runCloseReport(Tmailsetting &settings, const std::vector<AddressRow> &rows,
                                          const std::function<std::string(Tmailsetting)> &send);

#pragma once

// Writes metrics in the OpenMetrics 1.0.0 text format or the older Prometheus text format
// 0.0.4. Families are declared one after another and each is followed by its samples;
// the caller keeps that order and gives each label set once per family.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

enum class MetricsFormat { OpenMetrics, Prometheus };

// The format a scraper asks for in its Accept header: the plain text format 0.0.4 unless it
// asks for OpenMetrics (application/openmetrics-text with a weight above 0, and at least the
// weight it gives text/plain or a wildcard). No Accept, or "*/*" as curl sends, is plain text.
MetricsFormat formatForAccept(std::string_view accept);
const char *contentTypeOf(MetricsFormat format);

enum class MetricType { Counter, Gauge, Histogram, Info };

using Label = std::pair<std::string_view, std::string_view>;

class MetricsText {
public:
    explicit MetricsText(MetricsFormat format) : m_format(format) {}

    // Room for `bytes` of text, taken once so that a large exposition is not copied as it grows.
    void reserve(std::size_t bytes) { m_out.reserve(bytes); }

    // Starts a family. `name` is the family's name: without "_total" for a counter and without
    // "_info" for an info; with its unit as suffix when `unit` is given ("seconds", "bytes").
    void family(std::string_view name, MetricType type, std::string_view help, std::string_view unit = {});

    // One sample of the current family. `suffix` is added to the family name ("_total",
    // "_bucket", "_count", "_sum", "_info", or empty for a gauge); `extra` is one more label
    // after `labels` (the histogram's "le").
    void sample(std::string_view suffix, std::initializer_list<Label> labels, double value, Label extra = {});
    void sample(std::string_view suffix, const Label *labels, std::size_t count, double value, Label extra = {});

    // The text, with the closing "# EOF" of OpenMetrics.
    std::string finish();

    // A bucket bound or value as the format writes it: shortest exact decimal, "+Inf", "NaN".
    static std::string number(double value, bool canonicalFloat = false);

private:
    // number(value) appended in place, without a string of its own.
    static void appendNumber(std::string &out, double value);

    MetricsFormat m_format;
    std::string m_family;
    std::string m_out;
};

// A label value as the text writes it. Both formats are UTF-8, and two entries that differ
// must stay two series: a backslash of the value is doubled and a byte that is not UTF-8 becomes
// the four characters \xNN (lowercase hex); then backslash, double quote and line feed are
// escaped for the format. A reader that unescapes the text gets "\\" for a backslash and "\xff"
// for the byte 0xff.
std::string escapeLabelValue(std::string_view value);

/*
 * Picks a text format from a scraper's Accept header and builds the metrics text for it in one
 * growing string. family() writes the heading lines and keeps the bare name, which each later
 * sample() puts before its suffix, so a sample belongs to the family declared last. Help texts and
 * label values are escaped by separate routines, as bad bytes may merge in the first but must stay
 * distinct in the second. finish() moves the string out and so comes last.
 */
#include "probe/metricstext.h"

#include "engine/csv.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

std::string_view trimmedSpace(std::string_view text) {
    return platform::trimmed(text, platform::spaceTab);
}

// The weight of one media range of an Accept header ("type/subtype;param=x;q=0.5"): its q,
// 1 without one, 0 for a q that is not a number from 0 to 1.
double qualityOf(std::string_view parameters) {
    // Takes one parameter off the front per turn and skips those before q: "version=1.0.0;q=0.5"
    // gives 0.5. The first q decides.
    while (!parameters.empty()) {
        const auto semicolon = parameters.find(';');
        const std::string_view parameter = trimmedSpace(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
        if (parameter.size() < 2 || (parameter[0] != 'q' && parameter[0] != 'Q') || parameter[1] != '=')
            continue;
        const std::string_view number = parameter.substr(2);
        double q = 0;
        const auto result = std::from_chars(number.data(), number.data() + number.size(), q);
        // from_chars stops at the first character it cannot use, so the pointer check turns away
        // "0.5x". The range test is negated so that a parsed "nan" fails it too.
        if (result.ec != std::errc() || result.ptr != number.data() + number.size() || !(q >= 0 && q <= 1))
            return 0;
        return q;
    }
    return 1;
}

} // namespace

MetricsFormat formatForAccept(std::string_view accept) {
    // The highest weight the client gives OpenMetrics, and the plain text format or a
    // wildcard: OpenMetrics only when asked for and weighed at least as high as the other.
    double openMetrics = -1;
    // -1 means not named, below every real weight: OpenMetrics alone at q=0.1 still wins, since
    // 0.1 >= -1.
    double plain = -1;
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        const std::string_view range = accept.substr(0, comma);
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const auto semicolon = range.find(';');
        const std::string_view type = trimmedSpace(range.substr(0, semicolon));
        const double q = semicolon == std::string_view::npos ? 1 : qualityOf(range.substr(semicolon + 1));
        if (platform::equalsIgnoringCase(type, "application/openmetrics-text"))
            openMetrics = std::max(openMetrics, q);
        else if (platform::equalsIgnoringCase(type, "text/plain") || platform::equalsIgnoringCase(type, "text/*") ||
                 platform::equalsIgnoringCase(type, "*/*"))
            plain = std::max(plain, q);
    }
    // Equal weights go to OpenMetrics; 0.5 against 0.9 for text/plain goes to plain text. A weight
    // of 0 refuses OpenMetrics even when nothing else is named.
    return openMetrics > 0 && openMetrics >= plain ? MetricsFormat::OpenMetrics : MetricsFormat::Prometheus;
}

const char *contentTypeOf(MetricsFormat format) {
    return format == MetricsFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

void appendEscaped(std::string &out, std::string_view text, bool quotes) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quotes) {
            out += "\\\"";
        } else {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                // U+FFFD replaces one bad byte, and the scan resumes at the next, so valid text
                // after it is kept. Different bad bytes become alike here.
                out += "\xef\xbf\xbd";
                ++i;
                continue;
            }
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
}

// A label value: the entry's bytes made distinct UTF-8 text (a backslash doubled, a byte that
// is not UTF-8 as the four characters \xNN), then escaped for the format (backslash, double quote, line feed).
void appendLabelValue(std::string &out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '\\') {
            // Four backslashes for one: doubled to keep values distinct, then doubled again for
            // the format. The text \xff in a value thus reads back as \\xff, while the byte 0xff
            // reads back as \xff.
            out += "\\\\\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            const std::size_t n = utf8SequenceLength(value, i);
            if (n == 0) {
                // Where char is signed, a byte from 0x80 up is negative and would index before the
                // hex table.
                const auto b = static_cast<unsigned char>(c);
                out += "\\\\x";
                out += hex[b >> 4];
                out += hex[b & 15];
                ++i;
                continue;
            }
            out.append(value.substr(i, n));
            i += n;
            // Skips the increment below, as i has already passed the whole sequence.
            continue;
        }
        ++i;
    }
}

} // namespace

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    appendLabelValue(out, value);
    return out;
}

void MetricsText::appendNumber(std::string &out, double value) {
    // to_chars would write "inf" and "nan", which are not the spellings number() gives.
    if (!std::isfinite(value)) {
        out += number(value);
        return;
    }
    // The shortest form of a finite double takes at most 24 characters, so 32 is enough.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
    else
        out += number(value);
}

std::string MetricsText::number(double value, bool canonicalFloat) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // Fixed notation spells out every zero: over 300 characters for the largest and the smallest
    // doubles. 400 holds any finite value, so the result is used without an error check.
    char buffer[400];
    // Bucket bounds are written in plain decimals ("0.0001", not "1e-04"), as floats ("1.0").
    const auto result = canonicalFloat ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                                       : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Fixed notation writes 1 as "1", which becomes "1.0"; "0.25" already has its point and stays.
    if (canonicalFloat && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

void MetricsText::family(std::string_view name, MetricType type, std::string_view help, std::string_view unit) {
    const bool om = m_format == MetricsFormat::OpenMetrics;
    // Kept without "_total" or "_info" in both formats, because the caller's suffix adds it to
    // each sample.
    m_family.assign(name);
    // The plain text format names a counter's and an info's family by their sample name.
    std::string declared(name);
    if (!om && type == MetricType::Counter)
        declared += "_total";
    if (!om && type == MetricType::Info)
        declared += "_info";
    const char *typeName = "gauge";
    switch (type) {
    case MetricType::Counter:
        typeName = "counter";
        break;
    case MetricType::Gauge:
        break;
    case MetricType::Histogram:
        typeName = "histogram";
        break;
    case MetricType::Info:
        // The plain text format has no info type, so an info is declared there as a gauge.
        typeName = om ? "info" : "gauge";
        break;
    }
    m_out += "# HELP ";
    m_out += declared;
    m_out += ' ';
    // OpenMetrics escapes double quotes in help texts too; the plain format leaves them.
    appendEscaped(m_out, help, om);
    m_out += "\n# TYPE ";
    m_out += declared;
    m_out += ' ';
    m_out += typeName;
    m_out += '\n';
    if (om && !unit.empty()) {
        m_out += "# UNIT ";
        m_out += declared;
        m_out += ' ';
        m_out += unit;
        m_out += '\n';
    }
}

void MetricsText::sample(std::string_view suffix, std::initializer_list<Label> labels, double value, Label extra) {
    sample(suffix, labels.begin(), labels.size(), value, extra);
}

// With family "rtt_seconds", suffix "_bucket", label host="a" and extra le="0.1", a value of 3
// gives rtt_seconds_bucket{host="a",le="0.1"} 3. The views are copied into the text, so they need
// to live only for the call.
void MetricsText::sample(std::string_view suffix, const Label *labels, std::size_t count, double value, Label extra) {
    m_out += m_family;
    m_out += suffix;
    // An extra label counts as absent when its name is empty, whatever its value.
    const bool hasExtra = !extra.first.empty();
    if (count || hasExtra) {
        m_out += '{';
        bool first = true;
        auto put = [&](const Label &l) {
            if (!first)
                m_out += ',';
            first = false;
            m_out += l.first;
            m_out += "=\"";
            appendLabelValue(m_out, l.second);
            m_out += '"';
        };
        for (std::size_t i = 0; i < count; ++i)
            put(labels[i]);
        if (hasExtra)
            put(extra);
        m_out += '}';
    }
    m_out += ' ';
    appendNumber(m_out, value);
    m_out += '\n';
}

std::string MetricsText::finish() {
    if (m_format == MetricsFormat::OpenMetrics)
        m_out += "# EOF\n";
    // A member is not moved on return by itself; without std::move the whole text would be copied.
    return std::move(m_out);
}

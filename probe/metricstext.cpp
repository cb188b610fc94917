#include "probe/metricstext.h"

#include <charconv>
#include <cmath>

MetricsFormat formatForAccept(std::string_view accept) {
    if (accept.find("application/openmetrics-text") != std::string_view::npos)
        return MetricsFormat::OpenMetrics;
    if (accept.find("text/plain") != std::string_view::npos)
        return MetricsFormat::Prometheus;
    return MetricsFormat::OpenMetrics;
}

const char *contentTypeOf(MetricsFormat format) {
    return format == MetricsFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                : "text/plain; version=0.0.4; charset=utf-8";
}

namespace {

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return n;
}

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
            const std::size_t n = utf8Length(text, i);
            if (n == 0) {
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

} // namespace

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    appendEscaped(out, value, true);
    return out;
}

std::string MetricsText::number(double value, bool canonicalFloat) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buffer[400];
    // Bucket bounds are written in plain decimals ("0.0001", not "1e-04"), as floats ("1.0").
    const auto result = canonicalFloat ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                                       : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (canonicalFloat && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

void MetricsText::family(std::string_view name, MetricType type, std::string_view help, std::string_view unit) {
    const bool om = m_format == MetricsFormat::OpenMetrics;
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

void MetricsText::sample(std::string_view suffix, const Label *labels, std::size_t count, double value, Label extra) {
    m_out += m_family;
    m_out += suffix;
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
            appendEscaped(m_out, l.second, true);
            m_out += '"';
        };
        for (std::size_t i = 0; i < count; ++i)
            put(labels[i]);
        if (hasExtra)
            put(extra);
        m_out += '}';
    }
    m_out += ' ';
    m_out += number(value);
    m_out += '\n';
}

std::string MetricsText::finish() {
    if (m_format == MetricsFormat::OpenMetrics)
        m_out += "# EOF\n";
    return std::move(m_out);
}

/*
 * Turns filter choices into the query of a request URL. Each operator enum maps to its short text.
 * FilterWriter writes a list of FilterSet values as compact JSON, which set_filters stores
 * unencoded in UrlParameters::filters. apply_url_parameters then form-urlencodes that text and
 * appends it, after the offset, as query pairs, so the JSON is encoded exactly once.
 */
#include "openproject/url_parameters.hpp"

#include <string>

namespace ferndocket {

// Each operator_text overload maps one enumerator to the text written as "operator" in the filters
// JSON; a value outside the named enumerators falls past the switch and gives an empty view.
std::string_view operator_text(ListOperator op) {
    switch (op) {
        case ListOperator::Equal:
            return "=";
        case ListOperator::EqualAll:
            return "&=";
        case ListOperator::NotEqual:
            return "!";
        case ListOperator::Any:
            return "*";
        case ListOperator::None:
            return "!*";
    }
    return {};
}

std::string_view operator_text(DateOperator op) {
    switch (op) {
        case DateOperator::DaysAgo:
            return "t-";
        case DateOperator::GreaterThanDaysAgo:
            return ">t-";
        case DateOperator::LessThanDaysAgo:
            return "<t-";
        case DateOperator::DaysAhead:
            return "t+";
        case DateOperator::GreaterThanDaysAhead:
            return ">t+";
        case DateOperator::LessThanDaysAhead:
            return "<t+";
        case DateOperator::OnDate:
            return "=d";
        case DateOperator::BetweenDates:
            return "<>d";
        case DateOperator::Today:
            return "t";
        case DateOperator::ThisWeek:
            return "w";
    }
    return {};
}

std::string_view operator_text(NumberOperator op) {
    switch (op) {
        case NumberOperator::Equal:
            return "=";
        case NumberOperator::NotEqual:
            return "!";
        case NumberOperator::GreaterOrEqual:
            return ">=";
        case NumberOperator::LessOrEqual:
            return "<=";
        case NumberOperator::Any:
            return "*";
        case NumberOperator::None:
            return "!*";
    }
    return {};
}

std::string_view operator_text(StatusOperator op) {
    switch (op) {
        case StatusOperator::Equal:
            return "=";
        case StatusOperator::NotEqual:
            return "!";
        case StatusOperator::Open:
            return "o";
        case StatusOperator::Closed:
            return "c";
    }
    return {};
}

std::string_view operator_text(TextOperator op) {
    switch (op) {
        case TextOperator::Contains:
            return "~";
        case TextOperator::NotContains:
            return "!~";
    }
    return {};
}

// The union of the other operator kinds, with the same texts, so AnyOperator::DaysAgo and
// DateOperator::DaysAgo both give "t-".
std::string_view operator_text(AnyOperator op) {
    switch (op) {
        case AnyOperator::True:
            return "t";
        case AnyOperator::False:
            return "f";
        case AnyOperator::Equal:
            return "=";
        case AnyOperator::EqualAll:
            return "&=";
        case AnyOperator::NotEqual:
            return "!";
        case AnyOperator::Any:
            return "*";
        case AnyOperator::None:
            return "!*";
        case AnyOperator::GreaterOrEqual:
            return ">=";
        case AnyOperator::LessOrEqual:
            return "<=";
        case AnyOperator::Contains:
            return "~";
        case AnyOperator::NotContains:
            return "!~";
        case AnyOperator::DaysAgo:
            return "t-";
        case AnyOperator::GreaterThanDaysAgo:
            return ">t-";
        case AnyOperator::LessThanDaysAgo:
            return "<t-";
        case AnyOperator::DaysAhead:
            return "t+";
        case AnyOperator::GreaterThanDaysAhead:
            return ">t+";
        case AnyOperator::LessThanDaysAhead:
            return "<t+";
        case AnyOperator::OnDate:
            return "=d";
        case AnyOperator::BetweenDates:
            return "<>d";
        case AnyOperator::ThisWeek:
            return "w";
    }
    return {};
}

namespace {

// Compact JSON output of the filters text.
class FilterWriter {
public:
    // One writer serves one call of write_filter_sets; reserving up front spares the first few
    // reallocations of a short filter text.
    FilterWriter() { out_.reserve(128); }

    // An empty list gives "[]", and sets are separated by commas with no spaces.
    void write_sets(const std::vector<FilterSet>& sets) {
        out_.push_back('[');
        for (size_t i = 0; i < sets.size(); ++i) {
            if (i != 0) out_.push_back(',');
            write_set(sets[i]);
        }
        out_.push_back(']');
    }

    // Moves the text out, leaving out_ moved-from, so it is called once, after write_sets.
    std::string take() { return std::move(out_); }

private:
    // first_member_ is reset for each set so the comma logic restarts inside every object. Named
    // keys come in this fixed order, then further_filters in their iteration order, and a set with
    // nothing in it gives "{}".
    void write_set(const FilterSet& set) {
        out_.push_back('{');
        first_member_ = true;
        member("entity_type", set.entity_type);
        member("entity_id", set.entity_id);
        member("activity_id", set.activity_id);
        member("spent_on", set.spent_on);
        member("project_id", set.project_id);
        member("category_id", set.category_id);
        member("assigned_to_id", set.assigned_to_id);
        member("overridden_costs", set.overridden_costs);
        member("updated_on", set.updated_on);
        member("start_date", set.start_date);
        member("author_id", set.author_id);
        member("user_id", set.user_id);
        member("budget_id", set.budget_id);
        member("created_on", set.created_on);
        member("due_date", set.due_date);
        member("logged_by_id", set.logged_by_id);
        member("priority_id", set.priority_id);
        member("status_id", set.status_id);
        member("subject", set.subject);
        member("type_id", set.type_id);
        member("responsible_id", set.responsible_id);
        member("version_id", set.version_id);
        // Unlike named keys, an unset further filter is still written, as "name":null.
        for (const auto& [name, filter] : set.further_filters) {
            begin_member(name);
            if (filter) {
                write_filter(*filter);
            } else {
                out_.append("null");
            }
        }
        out_.push_back('}');
    }

    // Named keys are left out entirely when absent.
    template <class Operator>
    void member(std::string_view key, const std::optional<Filter<Operator>>& filter) {
        if (!filter) return;
        begin_member(key);
        write_filter(*filter);
    }

    // Puts a comma before every member but the first of the current object.
    void begin_member(std::string_view key) {
        if (!first_member_) out_.push_back(',');
        first_member_ = false;
        write_string(key);
        out_.push_back(':');
    }

    template <class Operator>
    void write_filter(const Filter<Operator>& filter) {
        out_.append("{\"operator\":");
        write_string(operator_text(filter.operator_));
        out_.append(",\"values\":[");
        for (size_t i = 0; i < filter.values.size(); ++i) {
            if (i != 0) out_.push_back(',');
            write_string(filter.values[i]);
        }
        out_.append("]}");
    }

    // Escapes the quote, the backslash and the control bytes below 0x20; every other byte, UTF-8
    // bytes above 0x7F among them, is copied as is, so the text stays in the encoding it came in.
    void write_string(std::string_view text) {
        static constexpr char kHex[] = "0123456789abcdef";
        out_.push_back('"');
        for (const char c : text) {
            switch (c) {
                case '"':
                    out_.append("\\\"");
                    break;
                case '\\':
                    out_.append("\\\\");
                    break;
                case '\b':
                    out_.append("\\b");
                    break;
                case '\f':
                    out_.append("\\f");
                    break;
                case '\n':
                    out_.append("\\n");
                    break;
                case '\r':
                    out_.append("\\r");
                    break;
                case '\t':
                    out_.append("\\t");
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        out_.append("\\u00");
                        out_.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
                        out_.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
                    } else {
                        out_.push_back(c);
                    }
            }
        }
        out_.push_back('"');
    }

    std::string out_;
    bool first_member_ = true;
};

// Letters, digits and * - . _ pass through form encoding unchanged; everything else is escaped by
// form_urlencode.
bool stays_unescaped(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string write_filter_sets(const std::vector<FilterSet>& filter_sets) {
    FilterWriter writer;
    writer.write_sets(filter_sets);
    return writer.take();
}

// Takes the parameters by value and returns them with filters replaced, so any earlier filters
// text is lost.
UrlParameters set_filters(UrlParameters parameters, const std::vector<FilterSet>& filter_sets) {
    parameters.filters = write_filter_sets(filter_sets);
    return parameters;
}

// Encodes byte by byte, so a multi-byte UTF-8 character becomes several %XX groups. The reserve is
// only a lower bound, since each escaped byte takes three characters.
std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (stays_unescaped(byte)) {
            out.push_back(c);
        } else if (byte == ' ') {
            // A space becomes '+', not %20; for example the text "a b" gives "a+b", and '[' (byte
            // 0x5B) gives %5B with upper-case hex.
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

// Appends only what is set: the offset first as a decimal number, then the encoded filters, and
// neither when both are absent.
void apply_url_parameters(const UrlParameters& parameters, Url& url) {
    if (parameters.offset) {
        url.append_query_pair("offset=" + std::to_string(*parameters.offset));
    }
    if (parameters.filters) {
        url.append_query_pair("filters=" + form_urlencode(*parameters.filters));
    }
}

}  // namespace ferndocket

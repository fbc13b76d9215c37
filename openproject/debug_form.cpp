/*
 * Builds one-line debug texts for work packages and the values inside them. form_of creates a
 * DebugWriter, calls the write overload matching the value's type and takes the accumulated
 * string. Records go through begin, field and end, which share first_field_ to decide whether a
 * separator is needed. Optionals print as Some(…) or None, vectors as bracketed lists and maps as
 * braces with quoted keys. JSON values dispatch through std::visit to a write_json overload that
 * adds a tag such as Number or Object.
 */
#include "openproject/debug_form.hpp"

#include "support/quoted.hpp"

namespace ferndocket {
namespace {

// Writes debug forms into one string.
class DebugWriter {
public:
    // Moves the text out and leaves out_ in a valid but unspecified state, so a writer serves one
    // value, as form_of uses it.
    std::string take() { return std::move(out_); }

    void write(uint64_t number) { out_ += std::to_string(number); }
    void write(bool flag) { out_ += flag ? "true" : "false"; }
    void write(const std::string& text) { out_ += quoted(text); }
    void write(UtcTimestamp timestamp) { out_ += format_utc_timestamp(timestamp); }
    // Example: an amount of 1250 cents prints as `EuroCent { cent: 1250 }`.
    void write(const EuroCent& amount) {
        out_ += "EuroCent { cent: ";
        write(amount.cent);
        out_ += " }";
    }
    // A value outside the three listed enumerators writes nothing.
    void write(TextFormat format) {
        switch (format) {
            case TextFormat::Plain:
                out_ += "Plain";
                break;
            case TextFormat::Markdown:
                out_ += "Markdown";
                break;
            case TextFormat::Html:
                out_ += "Html";
                break;
        }
    }

    // Example: an optional text holding abc prints as Some( followed by the quoted text and a
    // closing parenthesis.
    template <class T>
    void write(const std::optional<T>& value) {
        if (!value) {
            out_ += "None";
            return;
        }
        out_ += "Some(";
        write(*value);
        out_ += ')';
    }

    template <class T>
    void write(const std::vector<T>& list) {
        out_ += '[';
        // The separator goes before every item but the first, so an empty vector prints as [].
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out_ += ", ";
            write(list[i]);
        }
        out_ += ']';
    }

    // Catch-all maps and JSON objects: quoted keys, in the map's own order.
    template <class Map>
    void write_map(const Map& map) {
        out_ += '{';
        bool first = true;
        // Keys go through the string overload and so come out quoted; a value may be of any type
        // that has a write overload.
        for (const auto& [key, value] : map) {
            if (!first) out_ += ", ";
            first = false;
            write(key);
            out_ += ": ";
            write(value);
        }
        out_ += '}';
    }

    void write(const JsonValue& value) {
        // Each alternative of the variant reaches the write_json overload for its own type, and an
        // alternative without one would not compile.
        std::visit([this](const auto& alternative) { write_json(alternative); }, value.value);
    }

    void write(const OpenProjectLinkOrLinks& entry) {
        // Index 0 is a single link, 1 a list of links, and anything else the third alternative,
        // each wrapped in its tag and parentheses.
        switch (entry.index()) {
            case 0:
                out_ += "Link(";
                write(std::get<0>(entry));
                break;
            case 1:
                out_ += "Links(";
                write(std::get<1>(entry));
                break;
            default:
                out_ += "Other(";
                write(std::get<2>(entry));
                break;
        }
        out_ += ')';
    }

    void write(const OpenProjectLink& link) {
        begin("OpenProjectLink");
        field("href", link.href);
        field("link_type", link.link_type);
        field("title", link.title);
        field("templated", link.templated);
        field("method", link.method);
        field("payload", link.payload);
        field("identifier", link.identifier);
        end();
    }

    void write(const FormattableText& text) {
        begin("FormattableText");
        field("format", text.format);
        field("raw", text.raw);
        field("html", text.html);
        end();
    }

    void write(const OpenProjectWorkPackageLinks& links) {
        begin("OpenProjectWorkPackageLinks");
        field("package_type", links.package_type);
        field("status", links.status);
        field("priority", links.priority);
        field("project", links.project);
        // The map has no write overload of its own, so its label comes from next_field and its
        // value from write_map.
        next_field("custom_fields");
        write_map(links.custom_fields);
        end();
    }

    void write(const OpenProjectWorkPackage& work_package) {
        begin("OpenProjectWorkPackage");
        field("id", work_package.id);
        field("subject", work_package.subject);
        field("description", work_package.description);
        field("labor_costs", work_package.labor_costs);
        field("material_costs", work_package.material_costs);
        field("overall_costs", work_package.overall_costs);
        field("created_at", work_package.created_at);
        field("updated_at", work_package.updated_at);
        field("_links", work_package._links);
        next_field("extra");
        write_map(work_package.extra);
        end();
    }

private:
    void write_json(std::nullptr_t) { out_ += "Null"; }
    void write_json(bool flag) {
        out_ += "Bool(";
        write(flag);
        out_ += ')';
    }
    void write_json(const JsonNumber& number) {
        out_ += "Number(";
        // The number is printed from its stored text with no conversion to a numeric type.
        out_ += number.text;
        out_ += ')';
    }
    void write_json(const std::string& text) {
        out_ += "String(";
        write(text);
        out_ += ')';
    }
    void write_json(const JsonValue::Array& array) {
        // Example: an array holding one number prints as `Array [Number(1)]`.
        out_ += "Array ";
        write(array);
    }
    void write_json(const JsonValue::Object& object) {
        out_ += "Object ";
        write_map(object);
    }

    void begin(const char* name) {
        out_ += name;
        out_ += " {";
        // Resetting first_field_ makes the first field follow the opening brace with a single
        // space instead of a comma.
        first_field_ = true;
    }
    void next_field(const char* name) {
        // Example: the second field of a link gives `OpenProjectLink { href: …, link_type: …`.
        out_ += first_field_ ? " " : ", ";
        first_field_ = false;
        out_ += name;
        out_ += ": ";
    }
    template <class T>
    void field(const char* name, const T& value) {
        next_field(name);
        write(value);
        // A nested record ends with its own " }"; the next field of this one follows it.
        first_field_ = false;
    }
    // Clearing first_field_ here lets an outer record's next field start with a comma after this
    // closing brace.
    void end() {
        out_ += " }";
        first_field_ = false;
    }

    std::string out_;
    bool first_field_ = true;
};

// Overload resolution on T picks the write overload, so each public debug_form below only forwards
// here.
template <class T>
std::string form_of(const T& value) {
    DebugWriter writer;
    writer.write(value);
    return writer.take();
}

}  // namespace

std::string debug_form(const OpenProjectWorkPackage& work_package) {
    return form_of(work_package);
}
std::string debug_form(const OpenProjectWorkPackageLinks& links) {
    return form_of(links);
}
std::string debug_form(const OpenProjectLink& link) {
    return form_of(link);
}
std::string debug_form(const OpenProjectLinkOrLinks& entry) {
    return form_of(entry);
}
std::string debug_form(const FormattableText& text) {
    return form_of(text);
}
std::string debug_form(TextFormat format) {
    return form_of(format);
}
std::string debug_form(const EuroCent& amount) {
    return form_of(amount);
}
std::string debug_form(const JsonValue& value) {
    return form_of(value);
}

}  // namespace ferndocket

#include "store/JsonReader.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace quiapp
{
namespace
{
    // Takes the parser's events and builds the value from them, refusing as soon as the text
    // passes a limit. The parser keeps its own nesting on the heap, and `stack` grows with the
    // depth only up to the limit.
    class Builder final : public nlohmann::json_sax<nlohmann::json>
    {
    public:
        bool null() override { return add ({}); }
        bool boolean (bool value) override { return add (value); }

        bool number_integer (number_integer_t value) override
        {
            // As the framework's parser: int while the magnitude fits in 31 bits, else int64.
            constexpr auto bound = number_integer_t { 1 } << 31;
            return add (value > -bound && value < bound ? juce::var ((int) value) : juce::var ((juce::int64) value));
        }

        bool number_unsigned (number_unsigned_t value) override
        {
            if (value < (number_unsigned_t (1) << 31))
                return add ((int) value);

            if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                return add ((juce::int64) value);

            return add ((double) value);
        }

        bool number_float (number_float_t value, const string_t&) override { return add (value); }

        bool string (string_t& value) override
        {
            // A juce::String ends at a NUL, so such a text could never be held as sent.
            if (value.find ('\0') != std::string::npos)
                return refuse (JsonReading::Outcome::notJson);

            return add (juce::String::fromUTF8 (value.data(), (int) value.size()));
        }

        bool binary (binary_t&) override { return refuse (JsonReading::Outcome::notJson); }

        bool start_object (std::size_t) override
        {
            return push (juce::var (new juce::DynamicObject()));
        }

        bool key (string_t& name) override
        {
            auto& object = stack.back();

            if (++object.members > maxStoreAnswerMembers)
                return refuse (JsonReading::Outcome::tooLarge);

            // A property needs a name the framework can hold.
            if (name.empty() || name.find ('\0') != std::string::npos)
                return refuse (JsonReading::Outcome::notJson);

            object.name = juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size()));
            return true;
        }

        bool end_object() override { return pop(); }

        bool start_array (std::size_t) override { return push (juce::var (juce::Array<juce::var>())); }

        bool end_array() override { return pop(); }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
        {
            return refuse (JsonReading::Outcome::notJson);
        }

        JsonReading result()
        {
            if (outcome != JsonReading::Outcome::read)
                return { {}, outcome };

            return { std::move (top), outcome };
        }

    private:
        struct Container
        {
            juce::var container;
            juce::Identifier name; // the member whose value comes next (objects only)
            int members = 0;
        };

        // Every value below the top level is an item.
        bool countItem()
        {
            return stack.empty() || ++items <= maxStoreAnswerItems;
        }

        bool add (juce::var v)
        {
            if (! countItem())
                return refuse (JsonReading::Outcome::tooLarge);

            place (std::move (v));
            return true;
        }

        bool push (juce::var container)
        {
            if (! countItem() || (int) stack.size() >= maxStoreAnswerDepth)
                return refuse (JsonReading::Outcome::tooLarge);

            stack.push_back ({ std::move (container), {}, 0 });
            return true;
        }

        bool pop()
        {
            auto finished = std::move (stack.back().container);
            stack.pop_back();
            place (std::move (finished));
            return true;
        }

        // Into the innermost open array or object; at the top only an array or object is kept.
        void place (juce::var v)
        {
            if (stack.empty())
            {
                if (v.isArray() || v.isObject())
                    top = std::move (v);

                return;
            }

            auto& parent = stack.back();

            if (auto* elements = parent.container.getArray())
                elements->add (std::move (v));
            else
                parent.container.getDynamicObject()->setProperty (parent.name, std::move (v));
        }

        bool refuse (JsonReading::Outcome why)
        {
            outcome = why;
            stack.clear();
            top = juce::var();
            return false;
        }

        std::vector<Container> stack; // the arrays and objects not yet closed, innermost last
        int items = 0;
        juce::var top; // the finished top-level array or object
        JsonReading::Outcome outcome = JsonReading::Outcome::read;
    };

    template <typename Parse>
    JsonReading readWith (Parse&& parse)
    {
        Builder builder;

        try
        {
            parse (builder);
        }
        catch (const std::exception&)
        {
            return { {}, JsonReading::Outcome::notJson };
        }

        return builder.result();
    }
} // namespace

JsonReading readJson (const char* text, size_t size)
{
    return readWith ([&] (Builder& builder) { nlohmann::json::sax_parse (text, text + size, &builder); });
}

JsonReading readJsonFile (const juce::File& file)
{
    std::ifstream stream (file.getFullPathName().toStdString(), std::ios::binary);

    if (! stream.is_open())
        return {};

    return readWith ([&] (Builder& builder) { nlohmann::json::sax_parse (stream, &builder); });
}
} // namespace quiapp

/*
 * Turns a held exception into a sentence by throwing it again and sorting it by type.
 */
#include "app/JobFailure.h"

#include <new>

namespace quiapp
{
juce::String jobFailureText (std::exception_ptr error)
{
    const juce::String start = "Something went wrong: ";

    try
    {
        // error must hold an exception, as rethrowing a null one is undefined.
        std::rethrow_exception (error);
    }
    catch (const std::bad_alloc&)
    {
        return start + "not enough memory.";
    }
    catch (const std::exception& e)
    {
        return start + juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        return start + "an unknown error.";
    }
}
} // namespace quiapp

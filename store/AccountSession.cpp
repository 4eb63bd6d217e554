/*
 * Asks the store whether the current login still holds. The request runs in a job on a copy of the
 * token, and the verdict is handed to the message thread, which alone touches the view. A 401 ends
 * the login; any other error is only shown.
 */
#include "app/AppView.h"
#include "store/StoreClient.h"

namespace quiapp
{
namespace
{
    enum class SessionOutcome
    {
        valid,
        expired,
        failed
    };
} // namespace

void AppView::checkSession()
{
    runJob ([view = juce::Component::SafePointer<AppView> (this), token = account.token] {
        auto outcome = SessionOutcome::valid;
        juce::String error;

        // Without a token nothing is asked and the outcome stays valid, but the view is still
        // refreshed below.
        if (token.isNotEmpty())
        {
            const auto reply = call ("GET", "/api/account/me", {}, token);

            // Tested before the error text, so a 401 counts as expired even when the reply carries
            // an error too.
            if (reply.status == 401)
                outcome = SessionOutcome::expired;
            else if (reply.error.isNotEmpty())
                outcome = SessionOutcome::failed;

            error = reply.error;
        }

        juce::MessageManager::callAsync ([view, token, outcome, error] {
            auto* self = view.getComponent();

            if (self == nullptr)
                return;

            // A verdict on a login the user has already left (logged out, or in again) is stale.
            const auto sameLogin = self->account.token == token;

            if (sameLogin && outcome == SessionOutcome::expired)
            {
                self->account = {};
                // The account is empty by now, so this deletes the stored file.
                saveAccount (self->account);
                self->setStatus ("Your Quillane ID login has expired - please log in again.", true);
            }
            else if (sameLogin && outcome == SessionOutcome::failed)
            {
                self->setStatus (error, true);
            }

            self->refreshLocal();
        });
    });
}
} // namespace quiapp

#include "app/AppView.h"
#include "store/StoreClient.h"
#include "ui/MenuOptions.h"

namespace quiapp
{
namespace
{
    constexpr int logOutItem = 3;

    juce::String trimmedField (const Sheet& sheet, int index)
    {
        if (auto* field = sheet.fields[index])
            return field->getText().trim();

        return {};
    }

    // The field a store's refusal is about: the password for a wrong or short one (a wrong login
    // names both, and it is the password that is mistyped), else the address when it names one.
    // Nothing else (an unreachable store) is any field's fault: the first one takes the focus.
    int fieldAtFault (const juce::String& error)
    {
        if (error.containsIgnoreCase ("password"))
            return 1;

        return 0;
    }

    void setSheetEnabled (Sheet& sheet, bool enabled)
    {
        for (auto* button : sheet.buttons)
            button->setEnabled (enabled);

        for (auto* field : sheet.fields)
            field->setEnabled (enabled);
    }
} // namespace

void AppView::showLogin (const juce::String& text)
{
    const auto message = text.isNotEmpty()
                             ? text
                             : juce::String ("Please log in with your Quillane ID. "
                                             "New users type an email and a password and press \"Create Quillane ID\".");

    sheet.open ("Quillane ID", message,
                { "Email", "Password (8+ characters)" },
                { "Log in", "Create Quillane ID", "Cancel" });

    sheet.onResult = [this] (int index) {
        if (index == 2)
        {
            sheet.setVisible (false);
            return;
        }

        if (index != 0 && index != 1)
            return;

        const auto email = trimmedField (sheet, 0);
        const auto password = trimmedField (sheet, 1);

        if (email.isEmpty() || password.isEmpty())
        {
            sheet.note = "Please type your email and password.";
            sheet.repaint();
            sheet.focusField (email.isEmpty() ? 0 : 1);
            return;
        }

        login (email, password, index == 1);
    };
}

void AppView::login (const juce::String& email, const juce::String& password, bool create)
{
    setSheetEnabled (sheet, false);
    sheet.note = "Please wait...";
    sheet.repaint();

    runJob ([view = juce::Component::SafePointer<AppView> (this), email, password, create] {
        juce::DynamicObject::Ptr body { new juce::DynamicObject() };
        body->setProperty ("email", email);
        body->setProperty ("password", password);

        const auto reply = call ("POST", create ? "/api/account/register" : "/api/account/login",
                                 juce::var (body.get()), {});

        juce::MessageManager::callAsync ([view, reply, email] {
            auto* self = view.getComponent();

            if (self == nullptr)
                return;

            // A 2xx page without a usable token (a captive portal, say) is no login.
            const auto error = reply.error.isNotEmpty() || isUsableToken (reply.json["token"])
                                   ? reply.error
                                   : juce::String (unreadableAnswerText);

            if (error.isNotEmpty())
            {
                setSheetEnabled (self->sheet, true);
                self->sheet.repaint();
                self->sheet.note = error;
                self->sheet.repaint();

                // Disabling took the focus off the fields; it goes to the one to correct.
                if (self->sheet.isVisible())
                    self->sheet.focusField (fieldAtFault (error));

                return;
            }

            // The store's own spelling of the address, not what was typed, unless it sent none
            // that could be one.
            const auto sentEmail = reply.json["email"];
            const auto storeSpelling = sentEmail.isString() && sentEmail.toString().isNotEmpty()
                                       && sentEmail.toString().length() <= 254;

            self->account = { storeSpelling ? sentEmail.toString() : email, reply.json["token"].toString() };
            saveAccount (self->account);
            self->sheet.setVisible (false);

            self->setStatus ("Logged in as " + self->account.email, false);

            self->refreshLocal();
            self->checkSession();
        });
    });
}

void AppView::showAccountMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Quillane ID: " + account.email);
    menu.addSeparator();
    menu.addItem (logOutItem, "Log out", true);

    menu.showMenuAsync (startingFrom (juce::PopupMenu::Options().withTargetComponent (&header.accountButton), menu, focusRing.keyboardInUse()),
                        juce::ModalCallbackFunction::create ([view = juce::Component::SafePointer<AppView> (this)] (int itemId) {
                            if (auto* self = view.getComponent())
                                self->accountMenuChosen (itemId);
                        }));
}

void AppView::accountMenuChosen (int itemId)
{
    if (itemId != logOutItem)
        return;

    // Log out here at once; the store is told in the background and its answer does not matter.
    runJob ([token = account.token] {
        call ("POST", "/api/account/logout", {}, token);
    });

    account = {};
    saveAccount (account);

    setStatus ("You are now logged out of your Quillane ID.", false);

    refreshLocal();
}
} // namespace quiapp

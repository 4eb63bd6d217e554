#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/JobGate.h"
#include "install/Downloader.h"
#include "install/Sandbox.h"
#include "store/Account.h"
#include "store/ProductState.h"
#include "ui/AppLnF.h"
#include "ui/FocusRing.h"
#include "ui/FocusTip.h"
#include "ui/Header.h"
#include "ui/KeyRepeatFilter.h"
#include "ui/OnDemandTooltips.h"
#include "ui/ProductCard.h"
#include "ui/Sheet.h"

#include <functional>
#include <future>
#include <optional>

namespace quiapp
{
/** The main view and the hub of the program: it owns the product list, the stored account,
    the header, the card list, the status line, the sheet and the one-thread job queue.
    Every flow of the app is a member function of this class. */
class AppView final : public juce::Component,
                      private juce::Timer
{
public:
    /** When the worker begins on its queue, the start-up recovery first: at once, or once the view
        has been drawn for the first time (or a second has passed without that), so that loading the
        network libraries and reading the disk do not hold up the window's first frame. */
    enum class WorkerStart
    {
        now,
        afterFirstFrame
    };

    explicit AppView (WorkerStart workerStart = WorkerStart::now);
    ~AppView() override;

    /** The main view's layout numbers, in pixels; the end-to-end runs find the controls by them. */
    struct Layout
    {
        static constexpr int width = 1000, height = 680;
        static constexpr int headerHeight = Header::Layout::height, bannerHeight = 48, statusHeight = 44;
        static constexpr int sideMargin = 24;
        static constexpr int updateWidth = 190, bannerRowMargin = 8;
        static constexpr int progressWidth = 220, progressRowMargin = 15;
        static constexpr int detailsRowMargin = 9, detailsTextPadding = 24, detailsGap = 10;
        static constexpr int retryWidth = 120, retryHeight = 36, retryGap = 16;
        static constexpr int cardMargin = 18, cardHeight = 200, cardPitch = cardHeight + cardMargin;
        static constexpr int twoColumnsFrom = 881;
    };

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    /** Shows text on the status line (empty: the default text), in the error colour if isError.
        With details, a "Details..." button beside it opens them in the sheet. */
    void setStatus (const juce::String& text, bool isError, const juce::String& details = {});

    /** The sheet with a whole report to read, select and copy. */
    void showDetails (const juce::String& text);
    void showFailure (int index); // why the product's last install failed

    // Background jobs (one worker, strictly in order). A named job can be cancelled by that name.
    void runJob (std::function<void()> job);
    void runJob (const juce::String& cancelName, std::function<void()> job);
    void startWorker(); // lets a held worker begin; later calls change nothing

    // Catalogue.
    void reloadCatalogue();
    void showCachedCatalogue(); // applies the cache once the worker has read it
    void applyCatalogue (const juce::var& catalogue);
    int indexOf (const juce::String& id) const;

    // Account.
    void checkSession();
    void showLogin (const juce::String& text);
    void login (const juce::String& email, const juce::String& password, bool create);
    void showAccountMenu();
    void accountMenuChosen (int itemId); // the account menu's result: 3 logs out, anything else does nothing

    // Installation.
    void install (int index); // asks first when the sandbox cannot run
    void startInstall (int index, bool allowUnsandboxed);
    void cancelInstall (int index); // the card's "Cancel": only while the install is queued or downloading
    void updateApp();
    void restartApp(); // after an update of the app: the new version starts as this one closes
    void refreshLocal();
    void showMore (int index);
    void askUninstall (int index); // the confirmation alert; "Uninstall" goes on to uninstall
    void uninstall (int index);
    void jobEnded(); // an install, update or uninstall ended: ask for attention when the window is not active
    void hideProgressUnlessBusy();

    /** The status line while an install runs: "Downloading <name> - 42 %", or within Update all
        "Updating 2 of 3: <name> - 42 %". */
    juce::String runningJobText (const juce::String& id, const juce::String& name, const juce::String& progressText,
                                 const DownloadProgress& howFar) const;

    // Update all: every installed plug-in with an update, one install each, in card order.
    juce::Array<int> updatableProducts() const;
    void updateAll(); // asks once for the run when the sandbox cannot run
    void startUpdateAll (bool allowUnsandboxed);
    void cancelAll(); // "Cancel all": what waits and a running download; a running installer goes on
    void installEnded (const juce::String& id, const juce::String& error, bool cancelled); // error: empty on success

    struct UpdateAllRun
    {
        juce::StringArray ids; // every id of the run, in card order
        juce::StringArray waiting; // ids whose update has not ended yet
        int total = 0, updated = 0;
        juce::StringArray failures; // beside ids: "<name>: <whole error>" of one that failed, else empty
        bool cancelled = false; // "Cancel all" was pressed
    };

    // Search: the cards whose name or description holds the text, ignoring case.
    void setSearch (const juce::String& text);
    bool matchesSearch (const ProductState& product) const;

    // Keyboard: Tab order, shortcuts, and a focused card kept in sight.
    bool handleKey (const juce::KeyPress& key); // every key that no control used

    juce::Array<juce::Component*> focusOrder();
    void moveFocus (bool forwards);
    void scrollIntoView (juce::Component& focused);
    void showCutText (juce::Component& focused); // a card's cut name or description, in a tooltip

    // Members, in the order that teardown relies on: the pool is destroyed first.
    juce::OwnedArray<ProductCard> cards;
    juce::Array<ProductState> products;
    Account account;
    juce::String statusText, statusDetails;
    bool appUpdateAvailable = false;
    bool appUpdated = false; // the new version is installed; the banner offers "Restart"
    juce::String latestAppVersion;
    Sheet sheet;
    AppLnF lnf;
    Header header;
    juce::TextButton updateButton { "Update app" };
    juce::TextButton detailsButton { "Details..." };
    juce::TextButton retryButton { "Retry" }; // in the empty list, when the store could not be reached
    bool storeUnreachable = false;
    int failedTries = 0; // catalogue fetches that failed in a row with no list to show
    juce::Time lastTry;
    juce::Viewport listViewport;
    juce::Component listContent;
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    bool statusIsError = false;
    int installsUnderWay = 0; // queued or running install jobs; the progress bar shows while any is
    OnDemandTooltips tooltips { *this };
    FocusTip focusTip { *this }; // a focused card's cut text
    FocusRing focusRing { *this };
    KeyRepeatFilter keyRepeats; // a held space or Return presses a button once
    juce::String searchText;
    std::optional<UpdateAllRun> updateAllRun;
    juce::WeakReference<juce::Component> keySource;

    struct Keys final : public juce::KeyListener
    {
        explicit Keys (AppView& v)
            : view (v) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return view.handleKey (key); }
        AppView& view;
    } keys { *this };

    // Where the install check looks besides ~/.vst3 (a parameter so tests stay in their folders).
    juce::File systemPluginFolder { "/usr/lib/vst3" };

    // How long an installer may go on after closing its output (shorter in tests).
    int installerWaitMs = 120000;

    // Whether installers can run in the sandbox (a parameter so tests can stand in for a computer
    // where they cannot).
    std::function<SandboxStatus()> sandboxCheck = [] { return sandboxStatus(); };

    JobGate workerGate; // outlives the pool, which runs it first when the worker is held
    bool workerStartPosted = false;
    juce::ThreadPool pool { 1 };
    std::future<void> appUpdateRead; // "Update app" reading the cache, off the message thread
    std::future<void> sandboxProbe; // the sandbox's probe, run once as the view opens
    juce::int64 lastCatalogueReload = 0;
    juce::Rectangle<int> bannerArea, statusArea;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AppView)
};
} // namespace quiapp

#include "app/AppView.h"
#include "app/CancellableJob.h"
#include "app/DataFolder.h"
#include "app/JobFailure.h"
#include "install/Downloader.h"
#include "install/PluginLock.h"
#include "install/StagedInstall.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"

#include <algorithm>

namespace quiapp
{
namespace
{
    juce::String runningAppVersion()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationVersion();

        return {};
    }

    // A job that an exception left ends with its message on the status line, as any failure does.
    std::function<void()> reportingFailure (juce::Component::SafePointer<AppView> view, std::function<void()> job)
    {
        return [view, job = std::move (job)] {
            const auto failure = resultOrFailure ([&job] {
                job();
                return juce::String();
            });

            if (failure.isNotEmpty())
                juce::MessageManager::callAsync ([view, failure] {
                    if (view != nullptr)
                        view->setStatus (failure, true);
                });
        };
    }
} // namespace

AppView::AppView (WorkerStart workerStart)
{
    if (workerStart == WorkerStart::afterFirstFrame)
        pool.addJob (&workerGate, false);

    setLookAndFeel (&lnf);

    // Where the focus rests when the control that had it goes (a closed sheet, a hidden Retry or
    // Update all): the view draws no ring, and Tab goes on from that control's place.
    setWantsKeyboardFocus (true);

    addAndMakeVisible (header);
    addAndMakeVisible (updateButton);
    updateButton.getProperties().set ("primary", true);

    header.accountButton.onClick = [this] {
        if (account.token.isNotEmpty())
            showAccountMenu();
        else
            showLogin ({});
    };
    header.refreshButton.onClick = [this] { reloadCatalogue(); };
    header.onUpdateAll = [this] {
        if (updateAllRun.has_value())
            cancelAll();
        else
            updateAll();
    };
    header.onSearch = [this] (const juce::String& text) { setSearch (text); };
    updateButton.onClick = [this] {
        if (appUpdated)
            restartApp();
        else
            updateApp();
    };

    listViewport.setViewedComponent (&listContent, false);
    listViewport.setScrollBarsShown (true, false);
    listViewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (listViewport);

    addChildComponent (progressBar);
    addChildComponent (detailsButton);
    addChildComponent (retryButton);
    retryButton.onClick = [this] { reloadCatalogue(); };
    detailsButton.onClick = [this] { showDetails (statusDetails); };
    addChildComponent (sheet);

    // While the sheet is open, Tab stays among its fields and buttons.
    sheet.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    focusRing.onKeyboardFocus = [this] (juce::Component& focused) {
        scrollIntoView (focused);
        showCutText (focused);
    };
    parentHierarchyChanged();

    // The first job: what a run that ended mid-install left is finished or undone before any
    // install starts, under the lock that another copy of the app or a command may hold
    // meanwhile. Kept downloads too old to resume go under the same lock, so that none that a
    // command is writing goes with them.
    runJob ([view = juce::Component::SafePointer<AppView> (this)] {
        juce::StringArray told;

        if (const PluginLock lock; lock.isHeld())
        {
            told = recoverInstalls();
            removeStalePartialDownloads (dataFolder().getChildFile ("Downloads"));
        }

        // Each only once: its record is closed or set aside by now.
        if (! told.isEmpty())
            juce::MessageManager::callAsync ([view, told] {
                if (view != nullptr)
                    view->setStatus (told[0], true, told.joinIntoString ("\n"));
            });
    });

    account = loadAccount();

    // The account button has its text from the first frame, with or without a list.
    refreshLocal();

    showCachedCatalogue();
    reloadCatalogue();

    if (account.token.isNotEmpty())
        checkSession();

    startTimer (1000);
    setSize (Layout::width, Layout::height);
}

AppView::~AppView()
{
    stopTimer();
    // Every job's blocking work watches for this request and ends within a fraction of a second.
    pool.removeAllJobs (true, 20000);

    if (appUpdateRead.valid())
        appUpdateRead.wait();

    if (sandboxProbe.valid())
        sandboxProbe.wait();

    if (keySource != nullptr)
        keySource->removeKeyListener (&keys);

    setLookAndFeel (nullptr);
}

void AppView::parentHierarchyChanged()
{
    // Keys go to the focused control and then up to the window: the window's own listener also
    // sees them when nothing in the view has the focus yet, as right after the start.
    auto* top = getTopLevelComponent();

    if (top == keySource.get())
        return;

    if (keySource != nullptr)
        keySource->removeKeyListener (&keys);

    keySource = top;
    top->addKeyListener (&keys);
}

void AppView::setStatus (const juce::String& text, bool isError, const juce::String& details)
{
    if (text == statusText && isError == statusIsError && details == statusDetails)
        return;

    statusText = text;
    statusIsError = isError;

    if (details != statusDetails || detailsButton.isVisible() != details.isNotEmpty())
    {
        statusDetails = details;
        detailsButton.setVisible (details.isNotEmpty());
        resized();
    }

    repaint (statusArea);
}

void AppView::runJob (std::function<void()> job)
{
    pool.addJob (reportingFailure (this, std::move (job)));
}

void AppView::runJob (const juce::String& cancelName, std::function<void()> job)
{
    pool.addJob (new CancellableJob (cancelName, reportingFailure (this, std::move (job))), true);
}

void AppView::startWorker()
{
    workerGate.open();

    // Known by the time an install is asked for, so that asking never waits on the probe; like the
    // worker's jobs, it waits for the first frame.
    if (! sandboxProbe.valid())
        sandboxProbe = std::async (std::launch::async, [] { sandboxStatus(); });
}

void AppView::paintOverChildren (juce::Graphics&)
{
    if (workerStartPosted)
        return;

    // After this frame has been sent, not while it is drawn.
    workerStartPosted = true;
    juce::MessageManager::callAsync ([view = juce::Component::SafePointer<AppView> (this)] {
        if (view != nullptr)
            view->startWorker();
    });
}

void AppView::timerCallback()
{
    // A window that is not drawn (one started minimised) holds the worker no longer than this.
    startWorker();

    const auto now = juce::Time::currentTimeMillis();

    if (! sheet.isVisible() && now % 3000 < 1000)
        refreshLocal();

    if (now - lastCatalogueReload > 1800000)
        reloadCatalogue();

    if (progressBar.isVisible())
        progressBar.repaint();
}

void AppView::resized()
{
    using L = Layout;
    const auto width = getWidth();
    auto area = getLocalBounds();

    // The search field always shows: a narrow window gives it a row of its own, whatever the list keeps.
    header.setBounds (area.removeFromTop (juce::jmin (area.getHeight(), header.heightFor (width))));

    if (appUpdateAvailable || appUpdated)
    {
        bannerArea = area.removeFromTop (juce::jmin (area.getHeight(), L::bannerHeight));
        updateButton.setBounds (bannerArea.reduced (L::sideMargin, L::bannerRowMargin).removeFromRight (L::updateWidth));
    }
    else
    {
        bannerArea = {};
    }

    statusArea = area.removeFromBottom (juce::jmin (area.getHeight(), L::statusHeight));
    progressBar.setBounds (statusArea.reduced (L::sideMargin, L::progressRowMargin).removeFromRight (L::progressWidth));

    // "Details..." ends where the progress bar begins when that shows.
    auto detailsRow = statusArea.reduced (L::sideMargin, L::detailsRowMargin);

    if (progressBar.isVisible())
        detailsRow.removeFromRight (juce::jmin (L::progressWidth + L::detailsGap, detailsRow.getWidth()));

    const auto detailsWidth = compat::stringWidth (getLookAndFeel().getTextButtonFont (detailsButton, detailsRow.getHeight()), detailsButton.getButtonText())
                              + L::detailsTextPadding;
    detailsButton.setBounds (detailsRow.removeFromRight (juce::jmin (detailsWidth, detailsRow.getWidth())));

    listViewport.setBounds (area);

    // Under the centred "cannot be reached" text.
    retryButton.setVisible (storeUnreachable && products.isEmpty());
    retryButton.setBounds (juce::Rectangle<int> (L::retryWidth, L::retryHeight)
                               .withCentre (area.getCentre())
                               .withY (area.getCentreY() + L::retryGap));

    // The grid always leaves room for the scroll bar, so the cards keep their place when it appears.
    const auto gridWidth = listViewport.getWidth() - listViewport.getScrollBarThickness();
    const auto columns = gridWidth >= L::twoColumnsFrom ? 2 : 1;
    const auto cardWidth = juce::jmax (0, (gridWidth - (columns + 1) * L::cardMargin) / columns);

    // The cards the search hides keep no place in the grid.
    int shown = 0;

    for (auto* card : cards)
    {
        if (! card->isVisible())
            continue;

        card->setBounds (L::cardMargin + (shown % columns) * (cardWidth + L::cardMargin),
                         L::cardMargin + (shown / columns) * L::cardPitch, cardWidth, L::cardHeight);
        ++shown;
    }

    const auto rows = (shown + columns - 1) / columns;
    listContent.setSize (gridWidth, rows * L::cardPitch + L::cardMargin);
    header.setFilterCount (searchText.trim().isNotEmpty(), shown, cards.size());

    sheet.setBounds (0, 0, width, getHeight());
}

void AppView::paint (juce::Graphics& g)
{
    using L = Layout;
    g.fillAll (col::bg);

    if (bannerArea.getWidth() > 0 && bannerArea.getHeight() > 0)
    {
        g.setColour (col::accent.withAlpha (0.12f));
        g.fillRect (bannerArea);
        g.setColour (col::text);
        g.setFont (uiFont (14.0f, true));
        g.drawText (appUpdated ? "The new version of the Quillane Audio app is installed. Restart the app to use it."
                               : "A new version of the Quillane Audio app is ready (" + latestAppVersion + ").",
                    bannerArea.getX() + 24, bannerArea.getY(),
                    juce::jmax (0, bannerArea.getWidth() - 48), bannerArea.getHeight(),
                    juce::Justification::centredLeft, true);
    }

    const auto noMatch = searchText.isNotEmpty()
                         && std::none_of (cards.begin(), cards.end(), [] (auto* card) { return card->isVisible(); });

    if (products.isEmpty() || noMatch)
    {
        g.setColour (col::textDim);
        g.setFont (uiFont (16.0f, false));
        const auto text = ! products.isEmpty() ? "No plug-ins match \"" + searchText + "\"."
                          : ! storeUnreachable ? juce::String ("Connecting to the Quillane store...")
                          : failedTries > 1    ? "Still cannot reach the store - tried at " + lastTry.formatted ("%H:%M")
                                               : juce::String ("The Quillane store cannot be reached.");
        auto box = listViewport.getBounds();

        // Above the Retry button when there is one.
        if (retryButton.isVisible())
            box = box.withBottom (retryButton.getY() - L::retryGap).withTrimmedTop (box.getHeight() / 2 - 2 * L::retryHeight);

        g.drawFittedText (text, box, juce::Justification::centred, 2, 1.0f);
    }

    g.setColour (col::panel);
    g.fillRect (statusArea);
    g.setColour (col::outline);
    g.fillRect (0, statusArea.getY(), getWidth(), 1);

    auto textWidth = juce::jmax (0, statusArea.getWidth() - 48);

    if (progressBar.isVisible())
        textWidth = juce::jmax (0, textWidth - (progressBar.getWidth() + 16));

    if (detailsButton.isVisible())
        textWidth = juce::jmax (0, textWidth - (detailsButton.getWidth() + (progressBar.isVisible() ? L::detailsGap : 16)));

    const auto text = statusText.isNotEmpty()
                          ? statusText
                          : "Quillane Audio app " + runningAppVersion()
                                + "  -  plug-ins in your DAW: VST3, AU (Mac), CLAP, LV2 (Linux)";

    g.setColour (statusIsError ? col::red : col::textDim);
    g.setFont (uiFont (13.5f, false));
    g.drawFittedText (text, statusArea.getX() + 24, statusArea.getY(), textWidth, statusArea.getHeight(),
                      juce::Justification::centredLeft, 2, 1.0f);
}
} // namespace quiapp

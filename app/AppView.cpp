#include "app/AppView.h"
#include "app/DataFolder.h"
#include "install/PreviousBundle.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/UiFont.h"

#include <BinaryData.h>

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
} // namespace

AppView::AppView()
{
    setLookAndFeel (&lnf);

    logo = juce::ImageCache::getFromMemory (BinaryData::quillane_logo_png, BinaryData::quillane_logo_pngSize);

    addAndMakeVisible (accountButton);
    addAndMakeVisible (refreshButton);
    addAndMakeVisible (updateButton);
    updateButton.getProperties().set ("primary", true);

    accountButton.onClick = [this] {
        if (account.token.isNotEmpty())
            showAccountMenu();
        else
            showLogin ({});
    };
    refreshButton.onClick = [this] { reloadCatalogue(); };
    updateButton.onClick = [this] { updateApp(); };

    refreshButton.setTooltip ("Look for new plug-ins and updates");

    listViewport.setViewedComponent (&listContent, false);
    listViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (listViewport);

    addChildComponent (progressBar);
    addChildComponent (sheet);

    // The first job: kept copies left by a run that ended mid-update go back before any install starts.
    runJob ([] { restoreInterruptedBundles (userPluginFolder()); });

    account = loadAccount();

    const auto cache = dataFolder().getChildFile ("Cache").getChildFile ("catalog.json");

    if (cache.existsAsFile())
        applyCatalogue (juce::JSON::parse (cache));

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
    setLookAndFeel (nullptr);
}

void AppView::setStatus (const juce::String& text, bool isError)
{
    if (text == statusText && isError == statusIsError)
        return;

    statusText = text;
    statusIsError = isError;
    repaint (statusArea);
}

void AppView::runJob (std::function<void()> job)
{
    pool.addJob (std::move (job));
}

void AppView::timerCallback()
{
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

    headerArea = area.removeFromTop (juce::jmin (area.getHeight(), L::headerHeight));
    auto row = headerArea.reduced (L::sideMargin, L::headerRowMargin);

    refreshButton.setBounds (row.removeFromRight (L::refreshWidth));
    row.removeFromRight (juce::jmin (L::headerGap, row.getWidth()));

    const auto accountTextWidth = compat::stringWidth (uiFont (15.0f, true), accountButton.getButtonText());
    accountButton.setBounds (row.removeFromRight (juce::jmax (L::accountMinWidth, accountTextWidth + L::accountTextPadding)));

    if (appUpdateAvailable)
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

    listViewport.setBounds (area);

    const auto visibleWidth = listViewport.getMaximumVisibleWidth();
    const auto columns = visibleWidth >= L::twoColumnsFrom ? 2 : 1;
    const auto cardWidth = juce::jmax (0, (visibleWidth - (columns + 1) * L::cardMargin) / columns);

    for (int i = 0; i < cards.size(); ++i)
        cards[i]->setBounds (L::cardMargin + (i % columns) * (cardWidth + L::cardMargin),
                             L::cardMargin + (i / columns) * L::cardPitch, cardWidth, L::cardHeight);

    const auto rows = (cards.size() + columns - 1) / columns;
    listContent.setSize (juce::jmax (0, visibleWidth), rows * L::cardPitch + L::cardMargin);

    sheet.setBounds (0, 0, width, getHeight());
}

void AppView::paint (juce::Graphics& g)
{
    g.fillAll (col::bg);

    g.setColour (col::panel);
    g.fillRect (headerArea);
    g.setColour (col::outline);
    g.fillRect (0, headerArea.getBottom() - 1, getWidth(), 1);

    const auto logoBox = juce::Rectangle<float> ((float) headerArea.getX() + 24.0f, (float) headerArea.getY() + 16.0f,
                                                 36.0f, (float) juce::jmax (0, headerArea.getHeight() - 32));

    if (logo.isValid() && ! logoBox.isEmpty())
        g.drawImage (logo, logoBox, juce::RectanglePlacement::centred);

    const auto letteringFont = uiFont (22.0f, true);
    const auto t = compat::stringWidth (letteringFont, "QUILLANE");
    const auto w0 = juce::jmax (0, headerArea.getWidth() - 48);

    g.setColour (juce::Colours::white);
    g.setFont (letteringFont);
    g.drawText ("QUILLANE",
                headerArea.getX() + 74, headerArea.getY(),
                juce::jmin (t + 4, juce::jmax (0, w0 - 50)), headerArea.getHeight(),
                juce::Justification::centredLeft, true);

    g.setColour (col::accent);
    g.setFont (uiFont (13.0f, true));
    g.drawText ("AUDIO",
                headerArea.getX() + 24 + t + 60, headerArea.getY() + 2,
                juce::jmin (80, juce::jmax (0, w0 - (t + 60))), headerArea.getHeight(),
                juce::Justification::centredLeft, true);

    if (bannerArea.getWidth() > 0 && bannerArea.getHeight() > 0)
    {
        g.setColour (col::accent.withAlpha (0.12f));
        g.fillRect (bannerArea);
        g.setColour (col::text);
        g.setFont (uiFont (14.0f, true));
        g.drawText ("A new version of the Quillane Audio app is ready (" + latestAppVersion + ").",
                    bannerArea.getX() + 24, bannerArea.getY(),
                    juce::jmax (0, bannerArea.getWidth() - 48), bannerArea.getHeight(),
                    juce::Justification::centredLeft, true);
    }

    if (products.isEmpty())
    {
        g.setColour (col::textDim);
        g.setFont (uiFont (16.0f, false));
        g.drawFittedText ("Connecting to the Quillane store...", listViewport.getBounds(),
                          juce::Justification::centred, 2, 1.0f);
    }

    g.setColour (col::panel);
    g.fillRect (statusArea);
    g.setColour (col::outline);
    g.fillRect (0, statusArea.getY(), getWidth(), 1);

    auto textWidth = juce::jmax (0, statusArea.getWidth() - 48);

    if (progressBar.isVisible())
        textWidth = juce::jmax (0, textWidth - (progressBar.getWidth() + 16));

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

// The application object in this process, closing while a job takes its time to stop. It opens the
// app's own window, so it runs one at a time with the end-to-end tests: a test that counts the
// app's windows on the display would see it.

#include "../TestSupport.h"
#include "app/AppView.h"
#include "app/Application.h"
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

TEST (ClosingApp, ALaunchDuringASlowCloseBecomesTheRunningCopy)
{
    testsupport::TempHome home;
    home.pointStoreAt (testsupport::closedPortUrl());

    // A runtime folder of this test's own, as another user session would have.
    const auto runtime = home.home().getChildFile ("runtime");
    ASSERT_TRUE (runtime.createDirectory());
    const auto* previous = std::getenv ("XDG_RUNTIME_DIR");
    const juce::String saved = previous != nullptr ? previous : "";
    setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    // The application object as the program's main makes it, in this process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    auto app = std::make_unique<QuillaneApplication>();
    app->initialise ({});

    quiapp::AppView* view = nullptr;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (juce::Desktop::getInstance().getComponent (i)))
            if (auto* content = dynamic_cast<quiapp::AppView*> (window->getContentComponent()))
                view = content;

    ASSERT_NE (view, nullptr) << "the app opened no window";

    // A job that takes a while to stop once the close asks it to.
    auto started = std::make_shared<std::atomic<bool>> (false), release = std::make_shared<std::atomic<bool>> (false);
    view->runJob ([started, release] {
        *started = true;

        while (! *release)
            juce::Thread::sleep (5);
    });
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return started->load(); }, 20000));

    const auto socket = runtime.getChildFile ("quillane-audio.socket");
    ASSERT_TRUE (socket.exists());
    std::atomic<bool> launchEnded { false }, launchRuns { false };

    // The close below holds the message thread; the launch comes while it waits for the job.
    std::thread during ([&] {
        const auto until = juce::Time::getMillisecondCounter() + 10000;

        while (socket.exists() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (10);

        std::thread launch ([&] {
            const quiapp::SingleInstance later (runtime);
            launchRuns = later.isRunningInstance();
            launchEnded = true;
        });

        for (int waited = 0; waited < 1000 && ! launchEnded; waited += 10)
            juce::Thread::sleep (10);

        *release = true;
        launch.join();
    });

    app->shutdown();
    during.join();
    app = nullptr;

    EXPECT_TRUE (launchRuns) << "a launch during the close ended without a window";

    if (previous != nullptr)
        setenv ("XDG_RUNTIME_DIR", saved.toRawUTF8(), 1);
    else
        unsetenv ("XDG_RUNTIME_DIR");
}

#include "app/WindowAttention.h"
#include "RootMessages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Requests = std::vector<std::string>;

TEST (WindowAttention, AskedOnlyWhileTheWindowHasNoFocusAndTakenBackOnce)
{
    testsupport::RootMessages root;
    ASSERT_TRUE (root.isOpen());

    juce::Component window, inside;
    window.setBounds (100, 100, 300, 200);
    window.addAndMakeVisible (inside);
    window.setVisible (true);
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_NE (window.getPeer(), nullptr);
    const auto native = (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    testsupport::pump (200);

    const Requests add { "add _NET_WM_STATE_DEMANDS_ATTENTION" };
    const Requests addThenRemove { "add _NET_WM_STATE_DEMANDS_ATTENTION", "remove _NET_WM_STATE_DEMANDS_ATTENTION" };

    // Taking back what was never asked for sends nothing.
    quiapp::clearAttention (window);
    EXPECT_EQ (root.stateRequestsFor (native), Requests());

    // Without the focus (nobody has it on this display) the request goes out, from a child too.
    ASSERT_FALSE (window.getPeer()->isFocused());
    quiapp::askForAttention (inside);
    EXPECT_EQ (root.stateRequestsFor (native), add);

    quiapp::clearAttention (window);
    quiapp::clearAttention (window);
    EXPECT_EQ (root.stateRequestsFor (native), addThenRemove) << "not taken back exactly once";

    // With the focus, a job's end asks for nothing.
    window.getPeer()->grabFocus();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return window.getPeer()->isFocused(); }, 5000));
    quiapp::askForAttention (inside);
    quiapp::clearAttention (window);
    EXPECT_EQ (root.stateRequestsFor (native), addThenRemove) << "asked for attention while focused";
}
} // namespace

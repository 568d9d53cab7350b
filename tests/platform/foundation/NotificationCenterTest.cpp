/*
 * Tests a name-keyed observer registry. Observers register a callback under a name and get a token
 * back. A post delivers a Notification carrying the name and an optional shared object to the
 * observers of that name, in the order they registered. removeObserver takes a token back. The
 * tests also fix what happens when observers are removed or added from inside a callback while a
 * post is running, and that defaultCenter returns one shared instance.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmt {
namespace {

TEST(NotificationCenterTest, PostReachesObserversOfTheNameInOrderWithTheObject) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto object = std::make_shared<int>(7);
    // Casts the object back to int to show that the shared pointer reaches the callback intact, so
    // 7 is recorded as "first ended 7".
    center.addObserver("ended", [&](const Notification& n) {
        calls.push_back("first " + n.name + " " +
                        std::to_string(*static_cast<int*>(n.object.get())));
    });
    // Registered between the two "ended" observers, so the expected list also proves that a post
    // skips observers of other names.
    center.addObserver("other", [&](const Notification&) { calls.push_back("other"); });
    center.addObserver("ended", [&](const Notification& n) {
        EXPECT_EQ(n.object, object);
        calls.push_back("second");
    });
    center.post("ended", object);
    EXPECT_EQ(calls, (std::vector<std::string>{"first ended 7", "second"}));
}

TEST(NotificationCenterTest, RemovedObserversAreNotCalledEvenByAPostUnderWay) {
    NotificationCenter center;
    int first = 0, second = 0, added = 0;
    // Declared before the first observer so that its by-reference lambda reads the token assigned
    // once the second observer is registered.
    NotificationCenter::ObserverToken secondToken = 0;
    center.addObserver("n", [&](const Notification&) {
        ++first;
        // Removing the next observer and adding one during a post.
        center.removeObserver(secondToken);
        center.addObserver("n", [&](const Notification&) { ++added; });
    });
    secondToken = center.addObserver("n", [&](const Notification&) { ++second; });
    center.post("n");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(added, 0) << "an observer added during a post waits for the next one";
    center.post("n");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(added, 1);
}

TEST(NotificationCenterTest, DefaultCenterIsOneForTheProcess) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "NotificationCenterTest", [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("NotificationCenterTest");
    NotificationCenter::defaultCenter().removeObserver(token);
    NotificationCenter::defaultCenter().post("NotificationCenterTest");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace lmt

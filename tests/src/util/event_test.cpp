/*
 * Checks the events that call a list of listeners, each tied to an entity by id and to a plain
 * function. Since such functions carry no state, the tests share one global World holding the
 * manager, the event, the windows by name and a string of calls. Running the event sends each live
 * listener through on_event, which appends the window's name and then runs that window's action.
 * Comparing the call string and the remaining list with expected letters shows what happens when
 * listeners are added, removed or destroyed, also during a run.
 */
#include <gtest/gtest.h>

#include "util/Kiv_Event.h"

namespace {

struct Listener_Window;
using Action = void (*)(Listener_Window *self, s64 ws_cl_id, u32 cl_id);

// The entity must stay the first member, because on_event casts the entity pointer straight to the
// window.
struct Listener_Window {
    Kiv_Entity entity;
    char name = '?';
    Action action = nullptr;
};

struct Other_Window {
    Kiv_Entity entity;
    // A known value that would show damage if a listener meant for another type wrote into this
    // record.
    u64 secret = 0xDEADBEEF;
};

// What one test's listeners see and may change while an event runs.
struct World {
    // The manager is declared before the event and the table, but free_world does the cleaning up
    // by hand and does not lean on that order.
    Kiv_Entity_Manager manager;
    Kiv_Event_Two<s64, u32> event;
    Table<char, Listener_Window *> windows;
    std::string calls;
};
// Replaced for each test, and inside ChangesDuringExecution for each case, so no pointer into it
// may be kept across free_world.
World *world = nullptr;

void on_event(Kiv_Entity *entity, s64 ws_cl_id, u32 cl_id) {
    Listener_Window *self = (Listener_Window *)entity;
    EXPECT_EQ(entity->type, kiv_entity_type<Listener_Window>());
    // The name is noted before the action runs, because the action may destroy the window; self
    // must not be touched after it.
    world->calls.push_back(self->name);
    if (self->action) self->action(self, ws_cl_id, cl_id);
}

// Listeners go first, then the entities they refer to. Windows still in the table are destroyed
// here, so a test that destroys one itself must erase it from the table first.
void free_world() {
    kiv_event_remove_all(&world->event);
    for (auto &[name, window] : world->windows) kiv_entity_manager_destroy(&world->manager, window);
    delete world;
    world = nullptr;
}

// Creates a window without making it listen; listen() is a separate step, so a test can keep a
// window ready and add it later.
Listener_Window *window(char name, Action action = nullptr) {
    Listener_Window *lw = kiv_entity_manager_create<Listener_Window>(&world->manager);
    lw->name = name;
    lw->action = action;
    world->windows[name] = lw;
    return lw;
}

// The same window may be added more than once, and each addition is a separate entry in the list.
void listen(Listener_Window *lw, u8 priority = 0) { kiv_event_add(&world->event, &lw->entity, &on_event, priority); }

// The listeners in list order, by window name.
std::string order() {
    std::string out;
    for (const Kiv_Event_Data &l : world->event.listeners) {
        Kiv_Entity *e = kiv_entity_manager_find(&world->manager, l.entity_id);
        // A listener whose entity is gone shows as '-', which makes a stale entry visible in a
        // comparison instead of crashing on it.
        out.push_back(e ? ((Listener_Window *)e)->name : '-');
    }
    return out;
}

struct Events : ::testing::Test {
    void SetUp() override { world = new World(); }
    void TearDown() override { free_world(); }
};

Bucket_Locator id_of(char name) { return world->windows.at(name)->entity.id; }

TEST_F(Events, RemoveTakesEveryListenerOfTheEntity) {
    Listener_Window *x = window('X'), *y = window('Y');
    listen(x);
    listen(y);
    // X now stands both before and after Y, so a removal that stopped at the first match would
    // leave "YX".
    listen(x);
    kiv_event_remove(&world->event, x->entity.id);
    EXPECT_EQ(order(), "Y");
}

TEST_F(Events, RemoveOutsideExecutionMovesTheLastIntoThePlace) {
    for (char c : std::string("1234")) listen(window(c));
    // The last entry, 4, fills the place of 2, which gives 143 and not 134. This shortcut applies
    // while no run is under way; removal during a run keeps the order.
    kiv_event_remove(&world->event, id_of('2'));
    EXPECT_EQ(order(), "143");
}

TEST_F(Events, ExecWithoutListenersDoesNothing) {
    kiv_event_exec(&world->manager, &world->event, 1, 2);
    EXPECT_EQ(world->calls, "");
    EXPECT_TRUE(world->event.listeners.empty());
}

TEST_F(Events, ListenersGetTheirEntityAndTheArguments) {
    // Static because the lambda must convert to a plain function pointer and so cannot capture
    // locals.
    static s64 seen_ws = 0;
    static u32 seen_cl = 0;
    Listener_Window *a = window('A', [](Listener_Window *, s64 ws, u32 cl) {
        seen_ws = ws;
        seen_cl = cl;
    });
    listen(a);
    // A negative number and one above the signed 32-bit range would come out changed if either
    // argument were passed through the wrong type.
    kiv_event_exec(&world->manager, &world->event, -7, 4000000000u);
    EXPECT_EQ(world->calls, "A");
    EXPECT_EQ(seen_ws, -7);
    EXPECT_EQ(seen_cl, 4000000000u);
}

// Priority is kept with the listener; calls go in the order of adding.
TEST_F(Events, PriorityIsRecordedButDoesNotOrderCalls) {
    u8 priorities[] = {9, 0, 200, 5};
    const char *names = "ABCD";
    for (int i = 0; i < 4; i += 1) listen(window(names[i]), priorities[i]);
    kiv_event_exec(&world->manager, &world->event, 0, 0);
    EXPECT_EQ(world->calls, "ABCD");
    for (int i = 0; i < 4; i += 1) EXPECT_EQ(world->event.listeners[i].priority, priorities[i]);
}

// Listeners A, B, C, D; one of them acts while the event runs.
TEST_F(Events, ChangesDuringExecution) {
    // "calls" is the sequence of the run in which the actor acts; "after" is both the list left
    // behind and the calls of a second run. In the first case the list must end as BCD: filling
    // A's place with the last entry would give DBC.
    struct Case {
        const char *what;
        char actor;
        Action action;
        const char *calls;
        const char *after;
    } cases[] = {
        {"removes itself", 'A', [](Listener_Window *s, s64, u32) { kiv_event_remove(&world->event, s->entity.id); },
         "ABCD", "BCD"},
        {"removes one not yet called", 'A',
         [](Listener_Window *, s64, u32) { kiv_event_remove(&world->event, id_of('C')); }, "ABD", "ABD"},
        {"removes one already called", 'B',
         [](Listener_Window *, s64, u32) { kiv_event_remove(&world->event, id_of('A')); }, "ABCD", "BCD"},
        {"removes the last", 'A', [](Listener_Window *, s64, u32) { kiv_event_remove(&world->event, id_of('D')); },
         "ABC", "ABC"},
        {"the last removes itself", 'D',
         [](Listener_Window *s, s64, u32) { kiv_event_remove(&world->event, s->entity.id); }, "ABCD", "ABC"},
        {"removes two", 'B',
         [](Listener_Window *s, s64, u32) {
             // B is already being called, so its own removal changes nothing for this run, while D
             // is still ahead and must be skipped: calls ABC, left over AC.
             kiv_event_remove(&world->event, s->entity.id);
             kiv_event_remove(&world->event, id_of('D'));
         },
         "ABC", "AC"},
        {"removes all", 'B', [](Listener_Window *, s64, u32) { kiv_event_remove_all(&world->event); }, "AB", ""},
        {"adds one", 'B',
         [](Listener_Window *, s64, u32) {
             // The new entry lands behind D and is still reached by the run that added it. The
             // list may therefore grow during a run.
             kiv_event_add(&world->event, &world->windows.at('E')->entity, &on_event, 0);
         },
         "ABCDE", "ABCDE"},
        {"closes: removes itself and is destroyed", 'A',
         [](Listener_Window *s, s64, u32) {
             // Copied first, since the table entry is erased by name. The listener has to go while
             // s is still valid, because its id is read from the record; after the destroy s must
             // not be used.
             char name = s->name;
             kiv_event_remove(&world->event, s->entity.id);
             world->windows.erase(name);
             kiv_entity_manager_destroy(&world->manager, s);
         },
         "ABCD", "BCD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The actor's change would leak into the next case, so each one starts from a new world;
        // TearDown frees the last of them.
        free_world();
        world = new World();
        for (char name : std::string("ABCD")) listen(window(name, name == c.actor ? c.action : nullptr));
        // Exists in each case but listens in none at first; the "adds one" case looks it up by
        // name.
        window('E');
        kiv_event_exec(&world->manager, &world->event, 1, 2);
        EXPECT_EQ(world->calls, c.calls);
        EXPECT_EQ(order(), c.after);
        // The count of running executions must be back at zero, or later removals would go on
        // being treated as if made during a run.
        EXPECT_EQ(world->event.executing, 0u);

        // The list is whole again: a second run calls exactly what is left.
        for (auto &[name, window] : world->windows) window->action = nullptr;
        world->calls.clear();
        kiv_event_exec(&world->manager, &world->event, 1, 2);
        EXPECT_EQ(world->calls, c.after);
    }
}

TEST_F(Events, NestedExecutionKeepsRemovalsUntilTheOuterEnds) {
    // Keeps A from starting another run when it is already inside one, and returns to 0 at the
    // end.
    static int depth = 0;
    Action a_action = [](Listener_Window *s, s64, u32) {
        if (depth > 0) return;
        depth += 1;
        kiv_event_remove(&world->event, s->entity.id);
        kiv_event_exec(&world->manager, &world->event, 0, 0);
        depth -= 1;
    };
    listen(window('A', a_action));
    listen(window('B'));
    // C runs twice, once in the inner and once in the outer run. Its second call finds B already
    // removed and must do no harm.
    listen(window('C', [](Listener_Window *, s64, u32) { kiv_event_remove(&world->event, id_of('B')); }));
    kiv_event_exec(&world->manager, &world->event, 0, 0);
    // Outer: A; inner (A removed): B, C (removes B); outer goes on: C.
    EXPECT_EQ(world->calls, "ABCC");
    // A and B were both removed while two runs were open; the entries are gone once the outer one
    // has ended.
    EXPECT_EQ(order(), "C");
}

// An owner destroyed its entity without removing the listener, and the slot
// went to a new entity of another type, then to one of the same type.
TEST_F(Events, ListenerOfDestroyedEntityIsNeverCalledWithAnother) {
    Listener_Window *a = window('A');
    Listener_Window *b = window('B');
    listen(a);
    listen(b);
    Bucket_Locator a_id = a->entity.id;
    // Taken out of the table so that free_world does not destroy it again; the listener stays in
    // the event on purpose.
    world->windows.erase('A');
    kiv_entity_manager_destroy(&world->manager, a);

    Other_Window *other = kiv_entity_manager_create<Other_Window>(&world->manager);
    // Without the reuse of A's slot the test would prove nothing, so it stops here if another slot
    // was given.
    ASSERT_EQ(other->entity.id.slot_index, a_id.slot_index);
    kiv_event_exec(&world->manager, &world->event, 0, 0);
    EXPECT_EQ(world->calls, "B");
    EXPECT_EQ(world->event.listeners.size(), 1u);  // the stale listener is dropped
    EXPECT_EQ(other->secret, 0xDEADBEEFu);
    kiv_entity_manager_destroy(&world->manager, other);

    // B now has two entries, and the add below makes three. When B is destroyed all three go stale
    // together, and the next run must call none and drop them all, although M sits in B's slot
    // with the right type.
    listen(b);
    Listener_Window *n = window('N');  // takes the freed slot again
    ASSERT_EQ(n->entity.id.slot_index, a_id.slot_index);
    kiv_event_add(&world->event, &b->entity, &on_event, 0);
    Bucket_Locator b_id = b->entity.id;
    world->windows.erase('B');
    kiv_entity_manager_destroy(&world->manager, b);
    Listener_Window *m = window('M');  // same type, in B's old slot
    ASSERT_EQ(m->entity.id.slot_index, b_id.slot_index);
    world->calls.clear();
    kiv_event_exec(&world->manager, &world->event, 0, 0);
    EXPECT_EQ(world->calls, "");
    EXPECT_TRUE(world->event.listeners.empty());
}

TEST_F(Events, RemoveAllReleasesTheList) {
    for (char c : std::string("ABC")) listen(window(c));
    kiv_event_remove_all(&world->event);
    EXPECT_EQ(world->event.listeners.size(), 0u);
    // Zero capacity means the list's memory is given back, not merely its entries cleared.
    EXPECT_EQ(world->event.listeners.capacity(), 0u);
}

struct One_Window {
    Kiv_Entity entity;
    s64 got = 0;
};

TEST(Event_One, CallsWithItsOneArgument) {
    Kiv_Entity_Manager manager;
    Kiv_Event_One<s64> event;
    One_Window *a = kiv_entity_manager_create<One_Window>(&manager);
    One_Window *b = kiv_entity_manager_create<One_Window>(&manager);
    // Captures nothing, so it can be handed over as the listener function.
    auto record = [](Kiv_Entity *e, s64 value) { ((One_Window *)e)->got += value; };
    kiv_event_add(&event, &a->entity, record, 0);
    kiv_event_add(&event, &b->entity, record, 0);
    kiv_event_exec(&manager, &event, 5);
    // a has received 5 and gets no more; b goes on to receive 10 and ends at 15.
    kiv_event_remove(&event, a->entity.id);
    kiv_event_exec(&manager, &event, 10);
    EXPECT_EQ(a->got, 5);
    EXPECT_EQ(b->got, 15);
    // No World cleans up here, so the test empties the event and then destroys both entities
    // itself.
    kiv_event_remove_all(&event);
    kiv_entity_manager_destroy(&manager, a);
    kiv_entity_manager_destroy(&manager, b);
}

}  // namespace

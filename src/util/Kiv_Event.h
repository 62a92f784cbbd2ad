#pragma once
// Events are lists of listeners, each a procedure bound to an entity by id.
// Executing an event resolves each listener's entity at call time, so a
// listener never holds a pointer to a window that may be gone.
#include "util/Kiv_Entity.h"

// Procedures are stored without their argument types and called through the
// exact type they were added with.
using Kiv_Event_Proc = void (*)();

struct Kiv_Event_Data {
    Bucket_Locator entity_id;
    u8 priority = 0;  // recorded; calls go in list order
    Kiv_Event_Proc func = nullptr;
    // The type the entity had when the listener was added; it is only ever
    // called with an entity of that type.
    Kiv_Entity_Type entity_type = nullptr;
};

// A listener removed while the event executes is only marked (func null) and
// the list is compacted when the outermost execution ends, so the others keep
// their places and none of them misses the event.
struct Kiv_Event_Base {
    Array<Kiv_Event_Data> listeners;
    u32 executing = 0;
    bool has_removed = false;
};

template <class A> struct Kiv_Event_One : Kiv_Event_Base { using Func = void (*)(Kiv_Entity *entity, A a); };

template <class A, class B> struct Kiv_Event_Two : Kiv_Event_Base {
    using Func = void (*)(Kiv_Entity *entity, A a, B b);
};

void kiv_event_add_listener(Kiv_Event_Base *event, Kiv_Entity *entity, Kiv_Event_Proc func, u8 priority);
// Removes every listener of that entity, whatever its procedure.
void kiv_event_remove(Kiv_Event_Base *event, Bucket_Locator id);
// Removes all listeners and releases the list.
void kiv_event_remove_all(Kiv_Event_Base *event);

void kiv_event_begin_exec(Kiv_Event_Base *event);
void kiv_event_end_exec(Kiv_Event_Base *event);
// The entity listener i is to be called with, or null when it is removed.
// A listener whose entity is gone, or now of another type, is dropped.
Kiv_Entity *kiv_event_resolve(Kiv_Entity_Manager *manager, Kiv_Event_Base *event, s64 index);

template <class A>
void kiv_event_add(Kiv_Event_One<A> *event, Kiv_Entity *entity, typename Kiv_Event_One<A>::Func func, u8 priority) {
    kiv_event_add_listener(event, entity, reinterpret_cast<Kiv_Event_Proc>(func), priority);
}

template <class A, class B> void kiv_event_add(Kiv_Event_Two<A, B> *event, Kiv_Entity *entity,
                                               typename Kiv_Event_Two<A, B>::Func func, u8 priority) {
    kiv_event_add_listener(event, entity, reinterpret_cast<Kiv_Event_Proc>(func), priority);
}

// Calls the listeners in list order, reading the count afresh at every step:
// a listener added meanwhile is called in the same pass.
template <class A>
void kiv_event_exec(Kiv_Entity_Manager *manager, Kiv_Event_One<A> *event, std::type_identity_t<A> a) {
    kiv_event_begin_exec(event);
    for (s64 i = 0; i < (s64)event->listeners.size(); i += 1) {
        Kiv_Entity *entity = kiv_event_resolve(manager, event, i);
        if (!entity) continue;
        auto func = reinterpret_cast<typename Kiv_Event_One<A>::Func>(event->listeners[i].func);
        func(entity, a);
    }
    kiv_event_end_exec(event);
}

template <class A, class B> void kiv_event_exec(Kiv_Entity_Manager *manager, Kiv_Event_Two<A, B> *event,
                                                std::type_identity_t<A> a, std::type_identity_t<B> b) {
    kiv_event_begin_exec(event);
    for (s64 i = 0; i < (s64)event->listeners.size(); i += 1) {
        Kiv_Entity *entity = kiv_event_resolve(manager, event, i);
        if (!entity) continue;
        auto func = reinterpret_cast<typename Kiv_Event_Two<A, B>::Func>(event->listeners[i].func);
        func(entity, a, b);
    }
    kiv_event_end_exec(event);
}

// A pointer for a headless Wayland compositor, which has none of its own. It
// reads steps from standard input until it ends; a step is
// "move X Y WIDTH HEIGHT" (X, Y on a WIDTH x HEIGHT grid laid over the whole
// output layout), "press", "release" (the left button) or "wait MS". Each step
// reaches the compositor before the next one is read. The pointer lives as
// long as the program: the seat has a pointer only while one exists, and a
// client that starts meanwhile sees it from the start.
#include "virtual_pointer_protocol.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

enum { LeftButton = 0x110 };

static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

static int usage(const char* step)
{
    fprintf(stderr, "virtual_pointer: unknown step %s (move X Y WIDTH HEIGHT, press, release, wait MS)\n", step);
    return 2;
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual_pointer: cannot reach the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!manager) {
        fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointers\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    wl_display_roundtrip(display);
    char step[16];
    while (scanf("%15s", step) == 1) {
        unsigned x, y, width, height;
        long ms;
        if (strcmp(step, "move") == 0 && scanf("%u %u %u %u", &x, &y, &width, &height) == 4) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, width, height);
        } else if (strcmp(step, "press") == 0 || strcmp(step, "release") == 0) {
            zwlr_virtual_pointer_v1_button(pointer, now_ms(), LeftButton,
                                           step[0] == 'p' ? WL_POINTER_BUTTON_STATE_PRESSED
                                                          : WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (strcmp(step, "wait") == 0 && scanf("%ld", &ms) == 1) {
            const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
            nanosleep(&pause, NULL);
            continue;
        } else {
            return usage(step);
        }
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "virtual_pointer: the compositor went away\n");
            return 1;
        }
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}

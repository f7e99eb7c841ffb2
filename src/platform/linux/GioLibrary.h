#pragma once

// GLib's headers use "signals" as a plain identifier, which Qt defines away.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

// The GIO functions a few features call: the GNOME and Cinnamon zoom
// (GSettings) and the desktop's default application for a file type. GIO is
// loaded the first time one of them asks, so a session that uses neither
// carries neither it nor the libraries it brings along.
struct GioLibrary {
    // Null when GIO cannot be loaded (logged once).
    static const GioLibrary *get();

    decltype(&g_settings_schema_source_get_default) settingsSchemaSourceGetDefault = nullptr;
    decltype(&g_settings_schema_source_lookup) settingsSchemaSourceLookup = nullptr;
    decltype(&g_settings_schema_has_key) settingsSchemaHasKey = nullptr;
    decltype(&g_settings_schema_unref) settingsSchemaUnref = nullptr;
    decltype(&g_settings_new) settingsNew = nullptr;
    decltype(&g_settings_sync) settingsSync = nullptr;
    decltype(&g_settings_get_boolean) settingsGetBoolean = nullptr;
    decltype(&g_settings_set_boolean) settingsSetBoolean = nullptr;
    decltype(&g_settings_get_double) settingsGetDouble = nullptr;
    decltype(&g_settings_set_double) settingsSetDouble = nullptr;
    decltype(&g_app_info_get_default_for_type) appInfoGetDefaultForType = nullptr;
    decltype(&g_app_info_launch) appInfoLaunch = nullptr;
    decltype(&g_app_info_get_id) appInfoGetId = nullptr;
    decltype(&g_app_info_get_name) appInfoGetName = nullptr;
    decltype(&g_file_new_for_path) fileNewForPath = nullptr;
    decltype(&g_clear_error) clearError = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
};

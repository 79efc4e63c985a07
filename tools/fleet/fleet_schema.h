// The SQL of the fleet database: its tables and indexes, the views other
// tools read, and the upgrade from the first version.
#pragma once

extern const int fleet_schema_version;
extern const char* const fleet_tables_sql;
extern const char* const fleet_views_sql;
extern const char* const fleet_upgrade_v1_sql;
extern const char* const fleet_upgrade_v1_copy_sql;

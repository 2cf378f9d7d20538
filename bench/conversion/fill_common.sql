-- Rows every generated session has, whatever its schema version, for a size of @n snapshots:
-- one chainer for every two snapshots (each holds eight plug-in slots, so 4 @n plugs fit), and in
-- the host's own tables a marker per snapshot and a parameter on every second plug. The example rows of the
-- schema scripts are replaced. Run by make_session.sh after the example schema scripts.
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;

DELETE FROM chainer;
INSERT INTO chainer (id, cluster_type_id, track_index, name, color)
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < (@n + 1) / 2)
SELECT i, i % 5, i / 5, 'Channel ' || i || ' ' || substr('KickSnareHatTomBassGtrKeysVoxPadFX', 1 + i % 28, 6),
       (i * 2654435761) % 16777216
FROM seq;

DELETE FROM snapshot_marker;
INSERT INTO snapshot_marker (id, snapshot_id, position, label)
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < @n)
SELECT i, i, i * 3.75, CASE WHEN i % 3 = 0 THEN NULL ELSE 'Cue ' || i END
FROM seq;

DELETE FROM plug_parameter;
INSERT INTO plug_parameter (id, plug_id, parameter_index, value)
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 2 * @n)
SELECT i, 2 * i - 1, i % 16, (i % 1000) / 1000.0
FROM seq;

COMMIT;

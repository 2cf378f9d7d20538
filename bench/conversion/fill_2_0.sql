-- Rows of a schema 2.0 session of @n snapshots: 4 @n plugs, 4 @n chainer scopes (four chainers
-- per snapshot), snapshots with some scope flags cleared and a recall-safe row per chainer. Run
-- after fill_common.sql.
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;

DELETE FROM snapshot;
INSERT INTO snapshot (id, number, name, note, info, fader, mute, routing, plug_8)
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < @n)
SELECT i, 10 * i, 'Snapshot ' || i,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'bar ' || (i % 200) || ': ' || substr('vox up, drums down, fx wet, mute talkback', 1 + i % 20) END,
       'tempo=' || (60 + i % 120) || ';key=' || (i % 12) || ';fade=' || (i % 10) || '00ms',
       CASE WHEN i % 3 = 0 THEN 'false' ELSE 'true' END,
       CASE WHEN i % 5 = 0 THEN 'false' ELSE 'true' END,
       CASE WHEN i % 7 = 0 THEN 'false' ELSE 'true' END,
       CASE WHEN i % 2 = 0 THEN 'false' ELSE 'true' END
FROM seq;

DELETE FROM plug;
INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name)
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 4 * @n - 1)
SELECT i + 1, i / 8 + 1, i % 8,
       substr('Gate      CompressorEQ        De-esser  Reverb    Delay     Limiter   Meter     ', 1 + 10 * (i % 8), 10),
       1000 + (i * 37) % 9000,
       CASE WHEN i % 11 = 0 THEN 'true' ELSE 'false' END,
       CASE WHEN i % 5 = 0 THEN 'true' ELSE 'false' END,
       CASE WHEN i % 4 = 0 THEN i % 8 ELSE -1 END,
       CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN 'Halls & Co' ELSE 'Acme Audio' END
FROM seq;

DELETE FROM chainer_scope;
INSERT INTO chainer_scope (id, snapshot_id, chainer_id, in_scope)
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 4 * @n - 1)
SELECT i + 1, i / 4 + 1, (i % ((@n + 1) / 2)) + 1, CASE WHEN i % 3 = 0 THEN 'false' ELSE 'true' END
FROM seq;

DELETE FROM chainer_recall_safe;
INSERT INTO chainer_recall_safe (id, chainer_id, recall_safe, fader, mute, plug_8)
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < (@n + 1) / 2)
SELECT i, i, CASE WHEN i % 9 = 0 THEN 'true' ELSE 'false' END,
       CASE WHEN i % 4 = 0 THEN 'true' ELSE 'false' END, CASE WHEN i % 6 = 0 THEN 'true' ELSE 'false' END,
       CASE WHEN i % 2 = 0 THEN 'false' ELSE 'true' END
FROM seq;

COMMIT;

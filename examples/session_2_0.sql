-- A session of schema 2.0. Run after session_common.sql.
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;

INSERT INTO info (id, schema_version_major, schema_version_minor, application_type, created) VALUES (0, 2, 0, 1, '2026-09-02 18:40:00');

CREATE TABLE snapshot ( id integer NOT NULL, number integer NOT NULL, name text, note text, info text, preamp boolean NOT NULL DEFAULT 'true', ch_trim boolean NOT NULL DEFAULT 'true', grp_trim boolean NOT NULL DEFAULT 'true', aux_1_to_8 boolean NOT NULL DEFAULT 'true', aux_9_to_16 boolean NOT NULL DEFAULT 'true', fader boolean NOT NULL DEFAULT 'true', mute boolean NOT NULL DEFAULT 'true', pan boolean NOT NULL DEFAULT 'true', names boolean NOT NULL DEFAULT 'true', direct boolean NOT NULL DEFAULT 'true', routing boolean NOT NULL DEFAULT 'true', filters boolean NOT NULL DEFAULT 'true', eq boolean NOT NULL DEFAULT 'true', dyn boolean NOT NULL DEFAULT 'true', plug_1 boolean NOT NULL DEFAULT 'true', plug_2 boolean NOT NULL DEFAULT 'true', plug_3 boolean NOT NULL DEFAULT 'true', plug_4 boolean NOT NULL DEFAULT 'true', plug_5 boolean NOT NULL DEFAULT 'true', plug_6 boolean NOT NULL DEFAULT 'true', plug_7 boolean NOT NULL DEFAULT 'true', plug_8 boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_scenes PRIMARY KEY ( id ), CONSTRAINT Idx_snapshot_number UNIQUE ( number ) );
INSERT INTO snapshot (id, number, name, note, info) VALUES
  (1, 10, 'Soundcheck', 'line check first', NULL),
  (2, 20, 'Opener', NULL, 'fast'),
  (3, 30, 'Ballade', 'vox up 2 dB', 'slow'),
  (4, 40, 'Encore', '', NULL);
UPDATE snapshot SET fader = 'false', mute = 'false' WHERE id = 2;
UPDATE snapshot SET plug_8 = 'false', routing = 'false' WHERE id = 3;

CREATE TABLE chainer_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, chainer_id integer NOT NULL, in_scope boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_scope ON chainer_scope ( chainer_id );
CREATE INDEX idx_chainer_scope_0 ON chainer_scope ( snapshot_id );
INSERT INTO chainer_scope (id, snapshot_id, chainer_id, in_scope) VALUES (1, 1, 1, 'true'), (2, 1, 2, 'false'), (3, 2, 3, 'true');

CREATE TABLE chainer_recall_safe ( id integer NOT NULL, chainer_id integer NOT NULL, recall_safe boolean NOT NULL DEFAULT 'false', preamp boolean NOT NULL DEFAULT 'false', ch_trim boolean NOT NULL DEFAULT 'false', grp_trim boolean NOT NULL DEFAULT 'false', aux_1_to_8 boolean NOT NULL DEFAULT 'false', aux_9_to_16 boolean NOT NULL DEFAULT 'false', fader boolean NOT NULL DEFAULT 'false', mute boolean NOT NULL DEFAULT 'false', pan boolean NOT NULL DEFAULT 'false', names boolean NOT NULL DEFAULT 'false', direct boolean NOT NULL DEFAULT 'false', filters boolean NOT NULL DEFAULT 'false', eq boolean NOT NULL DEFAULT 'false', dyn boolean NOT NULL DEFAULT 'false', plug_1 boolean NOT NULL DEFAULT 'false', plug_2 boolean NOT NULL DEFAULT 'false', plug_3 boolean NOT NULL DEFAULT 'false', plug_4 boolean NOT NULL DEFAULT 'false', plug_5 boolean NOT NULL DEFAULT 'false', plug_6 boolean NOT NULL DEFAULT 'false', plug_7 boolean NOT NULL DEFAULT 'true', plug_8 boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_plug_scope_0 PRIMARY KEY ( id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_recall_safe_1 ON chainer_recall_safe ( chainer_id );
INSERT INTO chainer_recall_safe (id, chainer_id, recall_safe, fader, mute) VALUES (1, 3, 'true', 'true', 'true'), (2, 6, 'false', 'false', 'true');

CREATE TABLE plug ( id integer NOT NULL, chainer_id integer NOT NULL, slot integer NOT NULL, plugin_name text NOT NULL, plugin_id integer NOT NULL, disabled boolean NOT NULL, side_chain boolean NOT NULL, hot_plugin integer NOT NULL DEFAULT -1, vendor_name text DEFAULT '', CONSTRAINT Pk_plug PRIMARY KEY ( id ), CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_plug ON plug ( chainer_id );
INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name) VALUES
  (1, 1, 0, 'Gate', 1001, 'false', 'true', -1, 'Acme Audio'),
  (2, 1, 1, 'Compressor', 1002, 'false', 'false', 3, 'Acme Audio'),
  (3, 2, 0, 'EQ', 2001, 'true', 'false', -1, NULL),
  (4, 3, 0, 'De-esser', 3001, 'false', 'false', 0, ''),
  (5, 3, 1, 'Reverb', 3002, 'false', 'false', -1, 'Halls & Co'),
  (6, 4, 0, 'Bus Glue', 4001, 'false', 'true', 1, 'Acme Audio'),
  (7, 6, 0, 'Limiter', 6001, 'false', 'false', -1, 'Acme Audio'),
  (8, 6, 7, 'Meter', 6008, 'true', 'false', 2, 'Meterworks');

COMMIT;

-- A session of schema 1.3. Run after session_common.sql.
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;

INSERT INTO info (id, schema_version_major, schema_version_minor, application_type, created) VALUES (0, 1, 3, 0, '2026-03-14 20:15:00');

CREATE TABLE recall_safe_presets ( id integer NOT NULL, number integer NOT NULL, name text NOT NULL, presets text NOT NULL, CONSTRAINT Pk_recall_safe_presets PRIMARY KEY ( id ), CONSTRAINT Idx_recall_safe_presets UNIQUE ( number ) );
INSERT INTO recall_safe_presets (id, number, name, presets) VALUES (1, 1, 'Band', '1,2,3'), (2, 2, 'Speech', '3');

CREATE TABLE recall_safe_fields ( id integer NOT NULL, preamp boolean NOT NULL, ch_trim boolean NOT NULL, grp_trim boolean NOT NULL, aux_1_to_8 boolean NOT NULL, aux_9_to_16 boolean NOT NULL, fader boolean NOT NULL, mute boolean NOT NULL, pan boolean NOT NULL, names boolean NOT NULL, direct boolean, filters boolean NOT NULL, CONSTRAINT Pk_recall_safe_preset_1 PRIMARY KEY ( id ) );
INSERT INTO recall_safe_fields VALUES
  (1, 'true', 'true', 'true', 'true', 'true', 'true', 'true', 'true', 'true', 'true', 'true'),
  (2, 'false', 'true', 'false', 'true', 'false', 'true', 'true', 'false', 'true', NULL, 'false'),
  (3, 'true', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'false', 'true');

CREATE TABLE snapshot ( id integer NOT NULL, number integer NOT NULL, name text, note text, info text, scope_id integer, CONSTRAINT Pk_scenes PRIMARY KEY ( id ), CONSTRAINT Idx_snapshot_number UNIQUE ( number ), FOREIGN KEY ( scope_id ) REFERENCES recall_safe_fields( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_snapshot ON snapshot ( scope_id );
INSERT INTO snapshot (id, number, name, note, info, scope_id) VALUES
  (1, 10, 'Soundcheck', 'line check first', NULL, 1),
  (2, 20, 'Opener', NULL, 'fast', 2),
  (3, 30, 'Ballade', 'vox up 2 dB', 'slow', 2),
  (4, 40, 'Encore', '', NULL, NULL);

CREATE TABLE plug_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, slot integer NOT NULL, in_scope boolean NOT NULL, CONSTRAINT Pk_plug_scope PRIMARY KEY ( id ), CONSTRAINT Idx_plug_scope_0 UNIQUE ( snapshot_id, slot ), FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_plug_scope ON plug_scope ( snapshot_id );
INSERT INTO plug_scope (id, snapshot_id, slot, in_scope) VALUES (1, 1, 0, 'true'), (2, 1, 1, 'false'), (3, 2, 0, 'true'), (4, 3, 2, 'true');

CREATE TABLE chainer_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, chainer_id integer NOT NULL, in_scope boolean, CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_scope ON chainer_scope ( chainer_id );
CREATE INDEX idx_chainer_scope_0 ON chainer_scope ( snapshot_id );
INSERT INTO chainer_scope (id, snapshot_id, chainer_id, in_scope) VALUES (1, 1, 1, 'true'), (2, 1, 2, 'true'), (3, 2, 3, NULL), (4, 3, 3, 'false');

CREATE TABLE channel_recall_safe ( id integer NOT NULL, channel_id integer NOT NULL, recall_safe_field_id integer NOT NULL, CONSTRAINT Pk_channel_recall_safe PRIMARY KEY ( id ), FOREIGN KEY ( recall_safe_field_id ) REFERENCES recall_safe_fields( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( channel_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_channel_recall_safe ON channel_recall_safe ( recall_safe_field_id );
CREATE INDEX idx_channel_recall_safe_1 ON channel_recall_safe ( channel_id );
INSERT INTO channel_recall_safe (id, channel_id, recall_safe_field_id) VALUES (1, 3, 3), (2, 6, 1);

CREATE TABLE plug ( id integer NOT NULL, chainer_id integer NOT NULL, slot integer NOT NULL, plugin_name text NOT NULL, plugin_id integer NOT NULL, disabled boolean NOT NULL, side_chain boolean NOT NULL, recall_safe boolean NOT NULL, hot_plugin integer NOT NULL DEFAULT -1, vendor_name text DEFAULT '', CONSTRAINT Pk_plug PRIMARY KEY ( id ), CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_plug ON plug ( chainer_id );
INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, recall_safe, hot_plugin, vendor_name) VALUES
  (1, 1, 0, 'Gate', 1001, 'false', 'true', 'false', -1, 'Acme Audio'),
  (2, 1, 1, 'Compressor', 1002, 'false', 'false', 'true', 3, 'Acme Audio'),
  (3, 2, 0, 'EQ', 2001, 'true', 'false', 'false', -1, NULL),
  (4, 3, 0, 'De-esser', 3001, 'false', 'false', 'true', 0, ''),
  (5, 3, 1, 'Reverb', 3002, 'false', 'false', 'false', -1, 'Halls & Co'),
  (6, 4, 0, 'Bus Glue', 4001, 'false', 'true', 'false', 1, 'Acme Audio'),
  (7, 6, 0, 'Limiter', 6001, 'false', 'false', 'true', -1, 'Acme Audio'),
  (8, 6, 7, 'Meter', 6008, 'true', 'false', 'false', 2, 'Meterworks');

COMMIT;

-- Reference pipeline for the downgrade from 2.0 to 1.3: what a user without the library would run
-- on a copy of the session with the sqlite3 shell. The statements between BEGIN and END are,
-- text for text and in order, the ones the library's downgrade runs (check_reference.sh verifies
-- it); the shell binds the named parameters from its .parameter table.
.parameter set :application_type 1
.parameter set :in_destMajorVersion 1
.parameter set :in_destMinorVersion 3
PRAGMA legacy_alter_table=ON;
BEGIN TRANSACTION;
UPDATE info SET application_type = :application_type;
UPDATE info SET schema_version_major = :in_destMajorVersion, schema_version_minor = :in_destMinorVersion WHERE id = 0;
CREATE TABLE recall_safe_presets ( id integer NOT NULL, number integer NOT NULL, name text NOT NULL, presets text NOT NULL, CONSTRAINT Pk_recall_safe_presets PRIMARY KEY ( id ), CONSTRAINT Idx_recall_safe_presets UNIQUE ( number ) );
CREATE TABLE recall_safe_fields ( id integer NOT NULL, preamp boolean NOT NULL, ch_trim boolean NOT NULL, grp_trim boolean NOT NULL, aux_1_to_8 boolean NOT NULL, aux_9_to_16 boolean NOT NULL, fader boolean NOT NULL, mute boolean NOT NULL, pan boolean NOT NULL, names boolean NOT NULL, direct boolean, filters boolean NOT NULL, CONSTRAINT Pk_recall_safe_preset_1 PRIMARY KEY ( id ) );
ALTER TABLE snapshot RENAME TO snapshot_old;
CREATE TABLE snapshot ( id integer NOT NULL, number integer NOT NULL, name text, note text, info text, scope_id integer, CONSTRAINT Pk_scenes PRIMARY KEY ( id ), CONSTRAINT Idx_snapshot_number UNIQUE ( number ), FOREIGN KEY ( scope_id ) REFERENCES recall_safe_fields( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_snapshot ON snapshot ( scope_id );
INSERT INTO snapshot (id,  number , name,  note, info) SELECT id, number , name, note , info FROM snapshot_old;
DROP TABLE snapshot_old;
CREATE TABLE plug_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, slot integer NOT NULL, in_scope boolean NOT NULL, CONSTRAINT Pk_plug_scope PRIMARY KEY ( id ), CONSTRAINT Idx_plug_scope_0 UNIQUE ( snapshot_id, slot ), FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_plug_scope ON plug_scope ( snapshot_id );
DROP TABLE chainer_scope;
CREATE TABLE chainer_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, chainer_id integer NOT NULL, in_scope boolean, CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_scope ON chainer_scope ( chainer_id );
CREATE INDEX idx_chainer_scope_0 ON chainer_scope ( snapshot_id );
DROP TABLE chainer_recall_safe;
CREATE TABLE channel_recall_safe ( id integer NOT NULL, channel_id integer NOT NULL, recall_safe_field_id integer NOT NULL, CONSTRAINT Pk_channel_recall_safe PRIMARY KEY ( id ), FOREIGN KEY ( recall_safe_field_id ) REFERENCES recall_safe_fields( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( channel_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_channel_recall_safe ON channel_recall_safe ( recall_safe_field_id );
CREATE INDEX idx_channel_recall_safe_1 ON channel_recall_safe ( channel_id );
ALTER TABLE plug RENAME TO plug_old;
CREATE TABLE plug ( id integer NOT NULL, chainer_id integer NOT NULL, slot integer NOT NULL, plugin_name text NOT NULL, plugin_id integer NOT NULL, disabled boolean NOT NULL, side_chain boolean NOT NULL, recall_safe boolean NOT NULL, hot_plugin integer NOT NULL DEFAULT -1, vendor_name text DEFAULT '', CONSTRAINT Pk_plug PRIMARY KEY ( id ), CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name, recall_safe) SELECT id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name, 'false' FROM plug_old;
DROP TABLE plug_old;
CREATE INDEX idx_plug ON plug ( chainer_id );
END TRANSACTION;

-- Reference pipeline for the upgrade from 1.3 to 2.0: what a user without the library would run
-- on a copy of the session with the sqlite3 shell. The statements between BEGIN and END are,
-- text for text and in order, the ones the library's upgrade runs (check_reference.sh verifies
-- it); the shell binds the named parameters from its .parameter table.
.parameter set :application_type 1
.parameter set :in_destMajorVersion 2
.parameter set :in_destMinorVersion 1
PRAGMA legacy_alter_table=ON;
BEGIN TRANSACTION;
UPDATE info SET application_type = :application_type;
UPDATE info SET schema_version_major = :in_destMajorVersion, schema_version_minor = :in_destMinorVersion WHERE id = 0;
DROP TABLE recall_safe_presets;
DROP TABLE recall_safe_fields;
ALTER TABLE snapshot RENAME TO snapshot_old;
CREATE TABLE snapshot ( id integer NOT NULL, number integer NOT NULL, name text, note text, info text, preamp boolean NOT NULL DEFAULT 'true', ch_trim boolean NOT NULL DEFAULT 'true', grp_trim boolean NOT NULL DEFAULT 'true', aux_1_to_8 boolean NOT NULL DEFAULT 'true', aux_9_to_16 boolean NOT NULL DEFAULT 'true', fader boolean NOT NULL DEFAULT 'true', mute boolean NOT NULL DEFAULT 'true', pan boolean NOT NULL DEFAULT 'true', names boolean NOT NULL DEFAULT 'true', direct boolean NOT NULL DEFAULT 'true', routing boolean NOT NULL DEFAULT 'true', filters boolean NOT NULL DEFAULT 'true', eq boolean NOT NULL DEFAULT 'true', dyn boolean NOT NULL DEFAULT 'true', plug_1 boolean NOT NULL DEFAULT 'true', plug_2 boolean NOT NULL DEFAULT 'true', plug_3 boolean NOT NULL DEFAULT 'true', plug_4 boolean NOT NULL DEFAULT 'true', plug_5 boolean NOT NULL DEFAULT 'true', plug_6 boolean NOT NULL DEFAULT 'true', plug_7 boolean NOT NULL DEFAULT 'true', plug_8 boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_scenes PRIMARY KEY ( id ), CONSTRAINT Idx_snapshot_number UNIQUE ( number ) );
INSERT INTO snapshot (id,  number , name,  note, info) SELECT id, number , name, note , info FROM snapshot_old;
DROP TABLE snapshot_old;
DROP TABLE plug_scope;
DROP TABLE chainer_scope;
CREATE TABLE chainer_scope ( id integer NOT NULL, snapshot_id integer NOT NULL, chainer_id integer NOT NULL, in_scope boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_chainer_scope PRIMARY KEY ( id ), CONSTRAINT Idx_chainer_scope_1 UNIQUE ( snapshot_id, chainer_id ), FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_scope ON chainer_scope ( chainer_id );
CREATE INDEX idx_chainer_scope_0 ON chainer_scope ( snapshot_id );
DROP TABLE channel_recall_safe;
CREATE TABLE chainer_recall_safe ( id integer NOT NULL, chainer_id integer NOT NULL, recall_safe boolean NOT NULL DEFAULT 'false', preamp boolean NOT NULL DEFAULT 'false', ch_trim boolean NOT NULL DEFAULT 'false', grp_trim boolean NOT NULL DEFAULT 'false', aux_1_to_8 boolean NOT NULL DEFAULT 'false', aux_9_to_16 boolean NOT NULL DEFAULT 'false', fader boolean NOT NULL DEFAULT 'false', mute boolean NOT NULL DEFAULT 'false', pan boolean NOT NULL DEFAULT 'false', names boolean NOT NULL DEFAULT 'false', direct boolean NOT NULL DEFAULT 'false', filters boolean NOT NULL DEFAULT 'false', eq boolean NOT NULL DEFAULT 'false', dyn boolean NOT NULL DEFAULT 'false', plug_1 boolean NOT NULL DEFAULT 'false', plug_2 boolean NOT NULL DEFAULT 'false', plug_3 boolean NOT NULL DEFAULT 'false', plug_4 boolean NOT NULL DEFAULT 'false', plug_5 boolean NOT NULL DEFAULT 'false', plug_6 boolean NOT NULL DEFAULT 'false', plug_7 boolean NOT NULL DEFAULT 'true', plug_8 boolean NOT NULL DEFAULT 'true', CONSTRAINT Pk_plug_scope_0 PRIMARY KEY ( id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
CREATE INDEX idx_chainer_recall_safe_1 ON chainer_recall_safe ( chainer_id );
ALTER TABLE plug RENAME TO plug_old;
CREATE TABLE plug ( id integer NOT NULL, chainer_id integer NOT NULL, slot integer NOT NULL, plugin_name text NOT NULL, plugin_id integer NOT NULL, disabled boolean NOT NULL, side_chain boolean NOT NULL, hot_plugin integer NOT NULL DEFAULT -1, vendor_name text DEFAULT '', CONSTRAINT Pk_plug PRIMARY KEY ( id ), CONSTRAINT Idx_plug_slot UNIQUE ( slot, chainer_id ), FOREIGN KEY ( chainer_id ) REFERENCES chainer( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name) SELECT id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, hot_plugin, vendor_name FROM plug_old;
DROP TABLE plug_old;
CREATE INDEX idx_plug ON plug ( chainer_id );
END TRANSACTION;

-- Tables every sample session has, whatever its schema version: the info row, the parent tables
-- the session tables reference, the mixer settings with their delay compensation, and two tables
-- of the host that reference snapshot and plug.
PRAGMA foreign_keys = OFF;
BEGIN TRANSACTION;

CREATE TABLE info ( id integer NOT NULL, schema_version_major integer, schema_version_minor integer, application_type integer NOT NULL DEFAULT 0, created text, CONSTRAINT Pk_info PRIMARY KEY ( id ) );

CREATE TABLE cluster_type ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_cluster_type PRIMARY KEY ( id ) );
INSERT INTO cluster_type (id, name) VALUES (0, 'Input'), (1, 'Group'), (2, 'Aux'), (3, 'Matrix'), (4, 'Master');

CREATE TABLE chainer ( id integer NOT NULL, cluster_type_id integer NOT NULL, track_index integer NOT NULL, name text NOT NULL, color integer DEFAULT 0, CONSTRAINT Pk_chainer PRIMARY KEY ( id ), FOREIGN KEY ( cluster_type_id ) REFERENCES cluster_type( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO chainer (id, cluster_type_id, track_index, name, color) VALUES
  (1, 0, 0, 'Kick', 16711680), (2, 0, 1, 'Snare', 65280), (3, 0, 2, 'Vox Lead', 255),
  (4, 1, 0, 'Drums', 0), (5, 2, 0, 'Monitor 1', 0), (6, 4, 0, 'Main LR', 0);

CREATE TABLE sample_rates ( id integer NOT NULL, rate integer NOT NULL, CONSTRAINT Pk_sample_rates PRIMARY KEY ( id ) );
INSERT INTO sample_rates (id, rate) VALUES (0, 44100), (1, 48000), (2, 88200), (3, 96000);
CREATE TABLE mixer_settings_bus_modes ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_mixer_settings_bus_modes PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_bus_modes (id, name) VALUES (0, 'Stereo'), (1, 'LCR');
CREATE TABLE mixer_settings_aux_busses ( id integer NOT NULL, count integer NOT NULL, CONSTRAINT Pk_mixer_settings_aux_busses PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_aux_busses (id, count) VALUES (0, 8), (1, 16);
CREATE TABLE mixer_settings_mtx_busses ( id integer NOT NULL, count integer NOT NULL, CONSTRAINT Pk_mixer_settings_mtx_busses PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_mtx_busses (id, count) VALUES (0, 0), (1, 8);
CREATE TABLE mixer_settings_channels ( id integer NOT NULL, count integer NOT NULL, CONSTRAINT Pk_mixer_settings_channels PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_channels (id, count) VALUES (0, 32), (1, 64);
CREATE TABLE recovery_type ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_recovery_type PRIMARY KEY ( id ) );
INSERT INTO recovery_type (id, name) VALUES (0, 'None'), (1, 'Last session');
CREATE TABLE mixer_settings_load_session_opt ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_mixer_settings_load_session_opt PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_load_session_opt (id, name) VALUES (0, 'Ask'), (1, 'Always');
CREATE TABLE autosave_types ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_autosave_types PRIMARY KEY ( id ) );
INSERT INTO autosave_types (id, name) VALUES (0, 'Off'), (1, 'Interval');
CREATE TABLE solo_modes ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_solo_modes PRIMARY KEY ( id ) );
INSERT INTO solo_modes (id, name) VALUES (0, 'PFL'), (1, 'AFL');
CREATE TABLE sr_preference ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_sr_preference PRIMARY KEY ( id ) );
INSERT INTO sr_preference (id, name) VALUES (0, 'Session'), (1, 'Device');
CREATE TABLE mute_modes ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_mute_modes PRIMARY KEY ( id ) );
INSERT INTO mute_modes (id, name) VALUES (0, 'Pre'), (1, 'Post');
CREATE TABLE cue_alternate_modes ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_cue_alternate_modes PRIMARY KEY ( id ) );
INSERT INTO cue_alternate_modes (id, name) VALUES (0, 'Off'), (1, 'On');

CREATE TABLE mixer_settings_delay_comp ( id integer NOT NULL, name text NOT NULL, CONSTRAINT Pk_mixer_settings_delay_comp PRIMARY KEY ( id ) );
INSERT INTO mixer_settings_delay_comp (id, name) VALUES (-1, 'Automatic'), (0, 'Off'), (1, 'Short'), (2, 'Long');

CREATE TABLE mixer_settings ( bus_mode integer NOT NULL, mixer_channel_count integer NOT NULL, lock_plug boolean NOT NULL, lock_route boolean NOT NULL, lock_surface boolean NOT NULL, lock_password boolean NOT NULL, load_session_opt integer NOT NULL, load_fullscreen boolean NOT NULL, load_separate boolean NOT NULL, sample_rate integer NOT NULL, user_sample_rate integer NOT NULL, processing_buffer_size integer NOT NULL, recovery_type integer NOT NULL, aux_busses_count integer NOT NULL, mtx_busses_count integer NOT NULL, autosave_type integer NOT NULL, autosave_interval integer NOT NULL, rigcore_channels integer NOT NULL, daw_channels integer NOT NULL, solo_mode integer NOT NULL, sample_rate_preference integer NOT NULL, delay_comp integer NOT NULL, FOREIGN KEY ( delay_comp ) REFERENCES mixer_settings_delay_comp( id ) ON DELETE CASCADE ON UPDATE CASCADE, FOREIGN KEY ( sample_rate ) REFERENCES sample_rates( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO mixer_settings VALUES (0, 1, 'false', 'true', 'false', 'false', 1, 'true', 'false', 1, 1, 256, 1, 1, 0, 1, 300, 16, 32, 0, 0, -1);

-- Tables of the host that reference the session tables the migrations rebuild.
CREATE TABLE snapshot_marker ( id integer NOT NULL, snapshot_id integer NOT NULL, position double NOT NULL, label text, CONSTRAINT Pk_snapshot_marker PRIMARY KEY ( id ), FOREIGN KEY ( snapshot_id ) REFERENCES snapshot( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO snapshot_marker (id, snapshot_id, position, label) VALUES (1, 1, 0.0, 'Top'), (2, 3, 93.25, 'Chorus'), (3, 4, 187.5, NULL);
CREATE TABLE plug_parameter ( id integer NOT NULL, plug_id integer NOT NULL, parameter_index integer NOT NULL, value double NOT NULL, CONSTRAINT Pk_plug_parameter PRIMARY KEY ( id ), FOREIGN KEY ( plug_id ) REFERENCES plug( id ) ON DELETE CASCADE ON UPDATE CASCADE );
INSERT INTO plug_parameter (id, plug_id, parameter_index, value) VALUES (1, 1, 0, 0.5), (2, 1, 1, -3.0), (3, 4, 0, 1.0), (4, 7, 2, 0.125);

COMMIT;

#pragma once

// The card file on a server as the release before the record and the pinned paths set it up
// (trovask-mkdb --server, commit 3afd768), statement by statement, for the tests that run the
// set-up again on it: its count triggers' functions run as their owner with the set-up's
// search_path, which takes a login's temporary tables first.
inline const char *const PreviousServerSetup[]
    = {
          R"sql(CREATE TABLE "trovask_counts"("tbl" text PRIMARY KEY, "n" bigint NOT NULL))sql",
          R"sql(CREATE TABLE "trovask_blocks"("tbl" text NOT NULL, "blk" bigint NOT NULL, "n" bigint NOT NULL, PRIMARY KEY("tbl", "blk")))sql",
          R"sql(CREATE FUNCTION "trovask_counted_in"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN UPDATE "trovask_counts" SET "n" = "n" + (SELECT count(*) FROM "trovask_new") WHERE "tbl" = TG_TABLE_NAME; INSERT INTO "trovask_blocks" SELECT TG_TABLE_NAME, "trovask_key" >> 10, count(*) FROM "trovask_new" GROUP BY 2 ON CONFLICT ("tbl", "blk") DO UPDATE SET "n" = "trovask_blocks"."n" + EXCLUDED."n"; RETURN NULL; END $f$)sql",
          R"sql(CREATE FUNCTION "trovask_counted_out"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN UPDATE "trovask_counts" SET "n" = "n" - (SELECT count(*) FROM "trovask_old") WHERE "tbl" = TG_TABLE_NAME; UPDATE "trovask_blocks" AS "b" SET "n" = "b"."n" - "d"."c" FROM (SELECT "trovask_key" >> 10 AS "blk", count(*) AS "c" FROM "trovask_old" GROUP BY 1) AS "d" WHERE "b"."tbl" = TG_TABLE_NAME AND "b"."blk" = "d"."blk"; RETURN NULL; END $f$)sql",
          R"sql(CREATE FUNCTION "trovask_counted_none"() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $f$ BEGIN UPDATE "trovask_counts" SET "n" = 0 WHERE "tbl" = TG_TABLE_NAME; DELETE FROM "trovask_blocks" WHERE "tbl" = TG_TABLE_NAME; RETURN NULL; END $f$)sql",
          R"sql(CREATE OR REPLACE FUNCTION "trovask_next_version"() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$ BEGIN NEW."trovask_version" := OLD."trovask_version" + CASE WHEN (NEW."Name",NEW."Phone",NEW."Fax",NEW."Memo",NEW."UpDate") IS DISTINCT FROM (OLD."Name",OLD."Phone",OLD."Fax",OLD."Memo",OLD."UpDate") THEN 1 ELSE 0 END; NEW."trovask_key" := OLD."trovask_key"; RETURN NEW; END $f$)sql",
          R"sql(CREATE TABLE "Contacts"("trovask_key" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"Name" text,"Phone" text,"Fax" text,"Memo" text,"UpDate" text,"trovask_version" bigint NOT NULL DEFAULT 1))sql",
          R"sql(CREATE TRIGGER "trovask_Contacts_ins" AFTER INSERT ON "Contacts" REFERENCING NEW TABLE AS "trovask_new" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_in"())sql",
          R"sql(CREATE TRIGGER "trovask_Contacts_del" AFTER DELETE ON "Contacts" REFERENCING OLD TABLE AS "trovask_old" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_out"())sql",
          R"sql(CREATE TRIGGER "trovask_Contacts_trunc" AFTER TRUNCATE ON "Contacts" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_none"())sql",
          R"sql(CREATE TRIGGER "trovask_Contacts_ver" BEFORE UPDATE ON "Contacts" FOR EACH ROW EXECUTE FUNCTION "trovask_next_version"())sql",
          R"sql(INSERT INTO "trovask_counts" VALUES('Contacts', 0))sql",
          R"sql(CREATE TABLE "Skiptracing"("trovask_key" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"Name" text,"Phone" text,"Fax" text,"Memo" text,"UpDate" text,"trovask_version" bigint NOT NULL DEFAULT 1))sql",
          R"sql(CREATE TRIGGER "trovask_Skiptracing_ins" AFTER INSERT ON "Skiptracing" REFERENCING NEW TABLE AS "trovask_new" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_in"())sql",
          R"sql(CREATE TRIGGER "trovask_Skiptracing_del" AFTER DELETE ON "Skiptracing" REFERENCING OLD TABLE AS "trovask_old" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_out"())sql",
          R"sql(CREATE TRIGGER "trovask_Skiptracing_trunc" AFTER TRUNCATE ON "Skiptracing" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_none"())sql",
          R"sql(CREATE TRIGGER "trovask_Skiptracing_ver" BEFORE UPDATE ON "Skiptracing" FOR EACH ROW EXECUTE FUNCTION "trovask_next_version"())sql",
          R"sql(INSERT INTO "trovask_counts" VALUES('Skiptracing', 0))sql",
          R"sql(CREATE TABLE "Sources"("trovask_key" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"Name" text,"Phone" text,"Fax" text,"Memo" text,"UpDate" text,"trovask_version" bigint NOT NULL DEFAULT 1))sql",
          R"sql(CREATE TRIGGER "trovask_Sources_ins" AFTER INSERT ON "Sources" REFERENCING NEW TABLE AS "trovask_new" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_in"())sql",
          R"sql(CREATE TRIGGER "trovask_Sources_del" AFTER DELETE ON "Sources" REFERENCING OLD TABLE AS "trovask_old" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_out"())sql",
          R"sql(CREATE TRIGGER "trovask_Sources_trunc" AFTER TRUNCATE ON "Sources" FOR EACH STATEMENT EXECUTE FUNCTION "trovask_counted_none"())sql",
          R"sql(CREATE TRIGGER "trovask_Sources_ver" BEFORE UPDATE ON "Sources" FOR EACH ROW EXECUTE FUNCTION "trovask_next_version"())sql",
          R"sql(INSERT INTO "trovask_counts" VALUES('Sources', 0))sql",
          R"sql(CREATE EXTENSION IF NOT EXISTS pg_trgm)sql",
          R"sql(CREATE OR REPLACE FUNCTION "trovask_fold_sum"(text, text, text, text, text) RETURNS uuid LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $f$ SELECT md5(concat_ws(':', length(coalesce($1, '')), length(coalesce($2, '')), length(coalesce($3, '')), length(coalesce($4, '')), length(coalesce($5, '')), coalesce($1, '') || coalesce($2, '') || coalesce($3, '') || coalesce($4, '') || coalesce($5, '')))::uuid $f$)sql",
          R"sql(CREATE OR REPLACE FUNCTION "trovask_fold_check"() RETURNS trigger LANGUAGE plpgsql SET search_path FROM CURRENT AS $f$ BEGIN IF NEW."trovask_fold_of" IS DISTINCT FROM "trovask_fold_sum"(NEW."Name", NEW."Phone", NEW."Fax", NEW."Memo", NEW."trovask_fold") THEN NEW."trovask_fold" := NULL; NEW."trovask_fold_of" := NULL; END IF; RETURN NEW; END $f$)sql",
          R"sql(ALTER TABLE "Contacts" ADD COLUMN IF NOT EXISTS "trovask_fold" text, ADD COLUMN IF NOT EXISTS "trovask_fold_of" uuid)sql",
          R"sql(ALTER TABLE "Contacts" ADD COLUMN IF NOT EXISTS "trovask_fold_name" text GENERATED ALWAYS AS (left(split_part("trovask_fold", chr(31), 1), 64)) STORED)sql",
          R"sql(CREATE OR REPLACE TRIGGER "trovask_Contacts_fold" BEFORE INSERT OR UPDATE ON "Contacts" FOR EACH ROW EXECUTE FUNCTION "trovask_fold_check"())sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Contacts_fold" ON "Contacts" USING gin ("trovask_fold" gin_trgm_ops))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Contacts_fold_name" ON "Contacts" ("trovask_fold_name" text_pattern_ops, "trovask_key"))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Contacts_unfolded" ON "Contacts" ("trovask_key") WHERE "trovask_fold" IS NULL)sql",
          R"sql(ALTER TABLE "Skiptracing" ADD COLUMN IF NOT EXISTS "trovask_fold" text, ADD COLUMN IF NOT EXISTS "trovask_fold_of" uuid)sql",
          R"sql(ALTER TABLE "Skiptracing" ADD COLUMN IF NOT EXISTS "trovask_fold_name" text GENERATED ALWAYS AS (left(split_part("trovask_fold", chr(31), 1), 64)) STORED)sql",
          R"sql(CREATE OR REPLACE TRIGGER "trovask_Skiptracing_fold" BEFORE INSERT OR UPDATE ON "Skiptracing" FOR EACH ROW EXECUTE FUNCTION "trovask_fold_check"())sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Skiptracing_fold" ON "Skiptracing" USING gin ("trovask_fold" gin_trgm_ops))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Skiptracing_fold_name" ON "Skiptracing" ("trovask_fold_name" text_pattern_ops, "trovask_key"))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Skiptracing_unfolded" ON "Skiptracing" ("trovask_key") WHERE "trovask_fold" IS NULL)sql",
          R"sql(ALTER TABLE "Sources" ADD COLUMN IF NOT EXISTS "trovask_fold" text, ADD COLUMN IF NOT EXISTS "trovask_fold_of" uuid)sql",
          R"sql(ALTER TABLE "Sources" ADD COLUMN IF NOT EXISTS "trovask_fold_name" text GENERATED ALWAYS AS (left(split_part("trovask_fold", chr(31), 1), 64)) STORED)sql",
          R"sql(CREATE OR REPLACE TRIGGER "trovask_Sources_fold" BEFORE INSERT OR UPDATE ON "Sources" FOR EACH ROW EXECUTE FUNCTION "trovask_fold_check"())sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Sources_fold" ON "Sources" USING gin ("trovask_fold" gin_trgm_ops))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Sources_fold_name" ON "Sources" ("trovask_fold_name" text_pattern_ops, "trovask_key"))sql",
          R"sql(CREATE INDEX IF NOT EXISTS "trovask_Sources_unfolded" ON "Sources" ("trovask_key") WHERE "trovask_fold" IS NULL)sql",
          R"sql(ALTER TABLE "Contacts" ADD COLUMN IF NOT EXISTS "trovask_token" uuid)sql",
          R"sql(CREATE UNIQUE INDEX IF NOT EXISTS "trovask_Contacts_token" ON "Contacts" ("trovask_token"))sql",
          R"sql(ALTER TABLE "Skiptracing" ADD COLUMN IF NOT EXISTS "trovask_token" uuid)sql",
          R"sql(CREATE UNIQUE INDEX IF NOT EXISTS "trovask_Skiptracing_token" ON "Skiptracing" ("trovask_token"))sql",
          R"sql(ALTER TABLE "Sources" ADD COLUMN IF NOT EXISTS "trovask_token" uuid)sql",
          R"sql(CREATE UNIQUE INDEX IF NOT EXISTS "trovask_Sources_token" ON "Sources" ("trovask_token"))sql",
      };

// That release's clerk's role: every right on the whole card tables.
inline const char PreviousClerkGrants[]
    = "GRANT USAGE ON SCHEMA public TO %1;"
      "GRANT SELECT, INSERT, UPDATE, DELETE ON \"Contacts\", \"Skiptracing\", \"Sources\" TO %1;"
      "GRANT SELECT ON \"trovask_counts\", \"trovask_blocks\" TO %1;";

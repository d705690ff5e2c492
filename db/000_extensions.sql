-- Extensions of the suite database: password hashes (pgcrypto),
-- case-insensitive text (citext) and the removal of a server file that a
-- failed write left (adminpack, used by the file role only).
CREATE EXTENSION IF NOT EXISTS pgcrypto;
CREATE EXTENSION IF NOT EXISTS citext;
CREATE EXTENSION IF NOT EXISTS adminpack;

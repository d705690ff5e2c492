-- Extensions of the suite database: password hashes (pgcrypto) and
-- case-insensitive text (citext).
CREATE EXTENSION IF NOT EXISTS pgcrypto;
CREATE EXTENSION IF NOT EXISTS citext;

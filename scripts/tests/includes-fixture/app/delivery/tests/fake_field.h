// A test's fake.

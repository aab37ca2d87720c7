// A test's texts stand for what a user typed: never a fault.
TEST(DemoView, TypedWords) { field->setText("typed by the user"); }
